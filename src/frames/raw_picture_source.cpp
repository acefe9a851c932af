// Uncompressed CDCI and RGBA frames: the frame's bytes read through the
// toolkit a cache-sized window at a time, each served row unpacked from its
// stored line by the row kernels (raw_row_unpack.h).
#include "frames/raw_picture_source.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "frames/picture_convert.h"
#include "frames/raw_row_unpack.h"
#include "frames/uncompressed_frame.h"
#include "omf/media_value.h"

namespace omfsrc {

namespace {

// Reads `n` (at most 16) bits MSB-first from bit position `pos` of `p`.
// Reads no byte beyond the one that holds bit pos + n - 1.
uint32_t readBits(const uint8_t* p, uint64_t& pos, uint32_t n) {
  uint32_t v = 0;
  while (n > 0) {
    const uint32_t byte = p[pos >> 3];
    const uint32_t avail = 8 - static_cast<uint32_t>(pos & 7);
    const uint32_t take = std::min(avail, n);
    v = (v << take) | ((byte >> (avail - take)) & ((1u << take) - 1));
    pos += take;
    n -= take;
  }
  return v;
}

void putWord(uint8_t* p, size_t i, uint32_t v) {
  p[2 * i] = static_cast<uint8_t>(v);
  p[2 * i + 1] = static_cast<uint8_t>(v >> 8);
}

// Where one served row's samples go.  Planes are indexed by row; YUY2 and
// the RGB types use `y` as their only plane.
struct RowTarget {
  uint8_t* y;
  uint8_t* cb;
  uint8_t* cr;
};

class RawPictureSource final : public FrameSource {
 public:
  RawPictureSource(const StoredMedia& media, const FrameSourceOptions& options)
      : media_(media), layout_(media.raw), error_(options.initialError) {
    format_.width = layout_.width;
    format_.height = layout_.pictureHeight();
    format_.pixelType = rawPicturePixelType(layout_);
    format_.bitDepth = format_.pixelType == PixelType::YUV444P16 ||
                               format_.pixelType == PixelType::YUV422P16
                           ? layout_.componentBits
                           : 8;
    frameCount_ = media.descriptor.frameCount > 0 ? media.descriptor.frameCount : 0;
    firstOnTop_ = firstFieldOnTop(options.fieldOrder, media.descriptor.DisplayHeight);
  }

  bool prepare() override {
    if (prepared_) return true;
    if (layout_.sampling == RawSampling::None) {
      setError("The media has no planned pixel layout");
      return false;
    }
    value_ = std::make_unique<MediaValue>(media_);
    dataLength_ = value_->size();
    prepared_ = true;
    return true;
  }

  size_t pictureByteSize() const override { return packedPictureBytes(format_); }

  bool readFrame(uint32_t n, uint8_t* dst, size_t dstSize) override {
    if (static_cast<int64_t>(n) >= frameCount_) {
      setError("Requested frame %u is greater than Framecount %lld", n,
               static_cast<long long>(frameCount_));
      return false;
    }
    const size_t needed = pictureByteSize();
    if (dst == nullptr || dstSize < needed) {
      setError("Frame buffer too small: %zu bytes needed, %zu given", needed,
               dst == nullptr ? size_t{0} : dstSize);
      return false;
    }
    if (!prepare()) return false;

    // Products are 64-bit and bounded: n < 2^32, frameStride <= 2^30.
    const uint64_t start = layout_.firstFrameOffset + uint64_t{n} * layout_.frameStride;
    const uint64_t frameBytes = layout_.neededFrameBytes();
    if (start >= dataLength_) {
      setError("Frame %u lies past the media data: it starts at byte %llu, the data holds %llu bytes",
               n, static_cast<unsigned long long>(start),
               static_cast<unsigned long long>(dataLength_));
      return false;
    }
    if (dataLength_ - start < frameBytes) {
      setError("Frame %u is cut short: the media data holds %llu of its %llu bytes", n,
               static_cast<unsigned long long>(dataLength_ - start),
               static_cast<unsigned long long>(frameBytes));
      return false;
    }
    return unpack(n, start, dst);
  }

  const char* error() const override { return error_.c_str(); }

 private:
  void setError(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    error_ = text;
  }

  bool readBytes(uint64_t offset, uint8_t* buffer, uint32_t size) {
    return value_->readExact(offset, buffer, size);
  }

  // The plane rows of served row r.
  RowTarget target(uint8_t* dst, uint32_t r) const {
    const size_t w = format_.width, h = format_.height;
    switch (format_.pixelType) {
      case PixelType::YUV444P8:
        return {dst + r * w, dst + (h + r) * w, dst + (2 * h + r) * w};
      case PixelType::YUV444P16:
        return {dst + 2 * r * w, dst + 2 * (h + r) * w, dst + 2 * (2 * h + r) * w};
      case PixelType::YUV422P16: {
        const size_t cw = (w + 1) / 2;
        uint8_t* cb = dst + 2 * w * h;
        return {dst + 2 * r * w, cb + 2 * r * cw, cb + 2 * (h + r) * cw};
      }
      case PixelType::RGBA32:
        return {dst + 4 * r * w, nullptr, nullptr};
      case PixelType::RGB24:
        return {dst + 3 * r * w, nullptr, nullptr};
      default:  // YUY2
        return {dst + 2 * r * w, nullptr, nullptr};
    }
  }

  // Reads the frame a window of stored lines at a time and unpacks each
  // served row from the window that holds its line.  A window of about
  // kWindowBytes stays in the processor's cache between the read that fills
  // it and the kernels that unpack it; a whole-frame buffer (megabytes) would
  // go to memory and back, a pass as long as the unpacking itself.  Rows are
  // taken in stored order (for separate fields: the first unit's rows, then
  // the second's) so that each stored byte is read once.
  bool unpack(uint32_t n, uint64_t start, uint8_t* dst) {
    constexpr uint64_t kWindowBytes = 256 * 1024;
    const RawPictureLayout& l = layout_;
    const RawRowKernels kernels = selectRawRowKernels();
    const uint64_t frameBytes = l.neededFrameBytes();
    const bool separateFields = l.fields == 2 && !l.mixedFields;
    uint64_t windowStart = 0, windowEnd = 0;  // frame bytes held in buffer_
    for (uint32_t pass = 0; pass < (separateFields ? 2u : 1u); ++pass) {
      for (uint32_t r = 0; r < format_.height; ++r) {
        // The stored line behind row r: its field unit and line inside it.
        uint32_t unit = 0, line = l.y + r;
        if (l.fields == 2 && l.mixedFields) {
          const uint32_t frameLine = 2 * l.y + r;
          unit = frameLine / l.storedHeight;
          line = frameLine % l.storedHeight;
        } else if (separateFields) {
          const bool firstField = (r % 2 == 0) == firstOnTop_;
          unit = firstField ? 0 : 1;
          line = l.y + r / 2;
          if (unit != pass) continue;
        }
        // The row's bytes: [first, end) of the frame, inside neededFrameBytes.
        const uint64_t pixels = unit * l.fieldStride + l.fillStart;
        const uint64_t bit = (uint64_t{line} * l.storedWidth + l.x) * l.bitsPerPixel;
        const uint64_t first = pixels + bit / 8;
        const uint64_t end = pixels + (bit + uint64_t{format_.width} * l.bitsPerPixel + 7) / 8;
        if (first < windowStart || end > windowEnd) {
          windowStart = first;
          windowEnd = std::min(frameBytes, std::max(end, first + kWindowBytes));
          if (!fillWindow(n, start, windowStart, windowEnd)) return false;
        }
        unpackRow(kernels, buffer_.data() + (first - windowStart), bit % 8, target(dst, r));
      }
    }
    return true;
  }

  // Reads frame bytes [from, to) into buffer_.
  bool fillWindow(uint32_t n, uint64_t start, uint64_t from, uint64_t to) {
    const uint64_t size = to - from;  // at most the frame's bytes, which are below 2^32
    try {
      if (buffer_.size() < size) buffer_.resize(size);
    } catch (const std::bad_alloc&) {
      setError("Cannot allocate %llu bytes for frame %u", static_cast<unsigned long long>(size), n);
      return false;
    }
    if (!readBytes(start + from, buffer_.data(), static_cast<uint32_t>(size))) {
      setError("Cannot read frame %u (%llu bytes at byte %llu of the media data)", n,
               static_cast<unsigned long long>(size),
               static_cast<unsigned long long>(start + from));
      return false;
    }
    return true;
  }

  void unpackRow(const RawRowKernels& kernels, const uint8_t* pixels, uint64_t bit,
                 RowTarget t) const {
    const RawPictureLayout& l = layout_;
    const uint32_t w = format_.width;
    if (l.sampling == RawSampling::Rgb) {  // whole bytes: bitsPerPixel is a multiple of 8
      const uint32_t bytes = l.bitsPerPixel / 8;
      const uint8_t* s = pixels + bit / 8;
      const int8_t* at = l.rgbaByte;
      // Stored already in the native order (RGB or RGBA, nothing else): a copy.
      const bool inOrder = at[0] == 0 && at[1] == 1 && at[2] == 2;
      if (inOrder && ((at[3] < 0 && bytes == 3) || (at[3] == 3 && bytes == 4))) {
        std::memcpy(t.y, s, size_t{bytes} * w);
        return;
      }
      kernels.reorderPixelBytes(s, w, bytes, at, at[3] < 0 ? 3 : 4, t.y);
      return;
    }

    if (l.sampling == RawSampling::Ycc444 && l.componentBits == 8 && l.bitsPerPixel == 24) {
      kernels.splitPixelBytes(pixels + bit / 8, w, t.y, t.cb, t.cr);
      return;
    }
    if (l.sampling == RawSampling::Ycc444 && l.componentBits == 10 && l.bitsPerPixel == 32) {
      // One big-endian 32-bit unit a pixel: Y, Cb, Cr from the top, 2 pad bits.
      kernels.splitTenBitUnits(pixels + bit / 8, w, t.y, t.cb, t.cr);
      return;
    }

    // Any other depth and padding: components MSB-first, padding after each pixel.
    const uint32_t cbits = l.componentBits;
    const uint32_t padding = l.bitsPerPixel - (l.sampling == RawSampling::Ycc444 ? 3 : 2) * cbits;
    uint64_t pos = bit;
    if (l.sampling == RawSampling::Ycc444) {
      for (uint32_t x = 0; x < w; ++x) {
        const uint32_t y = readBits(pixels, pos, cbits);
        const uint32_t cb = readBits(pixels, pos, cbits);
        const uint32_t cr = readBits(pixels, pos, cbits);
        pos += padding;
        if (cbits == 8) {
          t.y[x] = static_cast<uint8_t>(y);
          t.cb[x] = static_cast<uint8_t>(cb);
          t.cr[x] = static_cast<uint8_t>(cr);
        } else {
          putWord(t.y, x, y);
          putWord(t.cb, x, cb);
          putWord(t.cr, x, cr);
        }
      }
      return;
    }
    // 4:2:2: Cb Y, Cr Y, ...
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t c = readBits(pixels, pos, cbits);
      const uint32_t y = readBits(pixels, pos, cbits);
      pos += padding;
      if (cbits == 8) {  // YUY2: Y0 Cb Y1 Cr
        t.y[2 * x] = static_cast<uint8_t>(y);
        t.y[2 * x + 1] = static_cast<uint8_t>(c);
      } else {
        putWord(t.y, x, y);
        putWord(x % 2 == 0 ? t.cb : t.cr, x / 2, c);
      }
    }
    if (cbits != 8 && w % 2 == 1) putWord(t.cr, w / 2, 1u << (cbits - 1));  // no Cr stored
  }

  StoredMedia media_;
  RawPictureLayout layout_;
  bool firstOnTop_ = true;
  bool prepared_ = false;
  uint64_t dataLength_ = 0;
  std::unique_ptr<MediaValue> value_;  // from prepare() on
  std::vector<uint8_t> buffer_;  // the window of frame bytes, reused by every request
  std::string error_;
};

}  // namespace

PixelType rawPicturePixelType(const RawPictureLayout& l) {
  switch (l.sampling) {
    case RawSampling::Rgb:
      return l.rgbaByte[3] >= 0 ? PixelType::RGBA32 : PixelType::RGB24;
    case RawSampling::Ycc444:
      return l.componentBits == 8 ? PixelType::YUV444P8 : PixelType::YUV444P16;
    case RawSampling::Ycc422:
      return l.componentBits == 8 ? PixelType::YUY2 : PixelType::YUV422P16;
    case RawSampling::None:
      break;
  }
  return PixelType::YUY2;
}

std::unique_ptr<FrameSource> makeRawPictureSource(const StoredMedia& media,
                                                  const FrameSourceOptions& options) {
  return std::make_unique<RawPictureSource>(media, options);
}

}  // namespace omfsrc
