/*
 * Serves stored media frames as YUY2 pictures, with the JPEG work of one field held in a
 * FieldDecoder. StoredSource fixes the picture format at construction, and readFrame checks the
 * frame number and the caller's buffer before passing to decode. readBytes copies one range of the
 * media data into a reusable buffer_ and returns a pointer into it. FieldDecoder::create must run
 * before decode, and decode before either pack call. decode records in planar_ whether the last
 * field went into the per-component planes or into the interleaved rows_, and packYuy2 and
 * packYv12 read from whichever one it filled.
 */
#include "frames/stored_source.h"

#include "frames/picture_convert.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "frames/frame_fetch.h"

namespace omfsrc {
namespace {

// libjpeg prints warnings and the fatal error's text through output_message;
// a frameserver has no console to print to, and the text reaches the caller
// as the request's error instead (JpegDecompressor keeps it in lastError()).
void keepQuiet(j_common_ptr) {}

}  // namespace

StoredSource::StoredSource(const StoredMedia& media, const FrameSourceOptions& options)
    : media_(media), options_(options), error_(options.initialError) {
  const MediaDescriptor& d = media.descriptor;
  format_.width = d.DisplayWidth;
  // With frameLayout 2 the picture holds twice the display height, so 288 becomes 576. The 64-bit
  // product is clamped to UINT32_MAX instead of wrapping.
  const uint64_t rows = uint64_t{d.DisplayHeight} * (d.frameLayout == 2 ? 2 : 1);
  format_.height = rows > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(rows);
  format_.pixelType = PixelType::YUY2;
  // A zero or negative frame count becomes 0, so every request fails the first check in readFrame.
  frameCount_ = d.frameCount > 0 ? d.frameCount : 0;
}

size_t StoredSource::pictureByteSize() const { return packedPictureBytes(format_); }

bool StoredSource::readFrame(uint32_t n, uint8_t* dst, size_t dstSize) {
  // The comparison is done in 64 bits: with frameCount_ 10, frame 9 passes and frame 10 fails.
  if (frameCount_ <= static_cast<int64_t>(n))
    return fail("Requested frame %u is greater than Framecount %lld", n,
                static_cast<long long>(frameCount_));
  const size_t needed = pictureByteSize();
  // When the picture size is zero the buffer check is skipped.
  if (needed > 0 && (dst == nullptr || dstSize < needed))
    return fail("Frame buffer too small: %zu bytes needed, %zu given", needed,
                dst == nullptr ? size_t{0} : dstSize);
  // prepare() left its reason in the error text: every request repeats it.
  if (!ready_) return false;
  return decode(n, dst, dstSize);
}

// Text longer than 511 characters is truncated by vsnprintf. The result is always false, so
// callers can write return fail(...).
bool StoredSource::fail(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  error_ = text;
  return false;
}

bool StoredSource::openValue() {
  value_ = std::make_unique<MediaValue>(media_);
  if (!value_->valid()) return fail("The media data has no readable data value");
  return true;
}

// The bound is checked as size > length - offset, so offset + size is never formed and cannot
// overflow. With length 100, offset 90 and size 20, 20 > 10 fails. The returned pointer stays
// valid only until the next call grows buffer_.
const uint8_t* StoredSource::readBytes(uint32_t n, uint64_t offset, uint64_t size) {
  // With no value_ the length is 0, so any nonzero size fails the bound check.
  const uint64_t length = value_ ? value_->length() : 0;
  if (offset > length || size > length - offset) {
    fail("Frame %u: bytes %llu..%llu lie past the end of the %llu-byte media data", n,
         static_cast<unsigned long long>(offset), static_cast<unsigned long long>(offset + size),
         static_cast<unsigned long long>(length));
    return nullptr;
  }
  // The cap is tested before any allocation, so a huge range fails without touching memory.
  if (size > kMaxFrameByteSize) {
    fail("Frame %u: %llu bytes is more than a frame can hold", n,
         static_cast<unsigned long long>(size));
    return nullptr;
  }
  // buffer_ only grows, so later reads of the same or smaller size reuse it.
  if (buffer_.size() < size) {
    try {
      buffer_.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
      fail("Frame %u: cannot allocate %llu bytes", n, static_cast<unsigned long long>(size));
      return nullptr;
    }
  }
  if (!value_->readExact(offset, buffer_.data(), static_cast<size_t>(size))) {
    fail("Frame %u: cannot read %llu bytes at offset %llu of the media data", n,
         static_cast<unsigned long long>(size), static_cast<unsigned long long>(offset));
    return nullptr;
  }
  return buffer_.data();
}

namespace {

// Working memory libjpeg may take for one image (multi-scan images keep
// their coefficients): a 720 x 576 field needs under 2 MiB, and the cap makes
// a header that claims a huge multi-scan image fail instead of allocating.
constexpr long kMaxJpegWorkingMemory = 64L << 20;

// Planes are allocated for images up to the stored size rounded up to whole
// MCUs: at most 16 x 16 for the sampling the raw path takes.
constexpr size_t kMcuAlign = 16;

// The divisor must be nonzero: roundUp(720, 16) gives 720 and roundUp(721, 16) gives 736.
size_t roundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

// Chroma at 1x1 with luma at 1 or 2 each way: the stored planes are then
// pictures of the whole image, or of half its width and/or height.
bool rawSampling(j_decompress_ptr c) {
  // Luma at 2x1 (4:2:2) or 2x2 (4:2:0) passes, and so does 1x1. Any chroma factor other than 1
  // rejects the image.
  if (c->num_components != 3) return false;
  const jpeg_component_info* k = c->comp_info;
  const bool lumaOk = (k[0].h_samp_factor == 1 || k[0].h_samp_factor == 2) &&
                      (k[0].v_samp_factor == 1 || k[0].v_samp_factor == 2);
  return lumaOk && k[1].h_samp_factor == 1 && k[1].v_samp_factor == 1 &&
         k[2].h_samp_factor == 1 && k[2].v_samp_factor == 1;
}

// Source row skip + i goes to picture row first + i * step. With first 1 and step 2, rows fill 1,
// 3, 5 and so on, which interleaves a field. A stored row holds 3 bytes a pixel, so size() / 6
// gives the whole pixel pairs it can supply. Copying stops at the picture's last row or at the
// last whole row the buffer holds.
void packYuy2Rows(const JfifRowBuffers& rows, uint32_t skip, uint32_t count, uint32_t width,
                  uint32_t first, uint32_t step, uint32_t pictureRows, uint8_t* dst,
                  size_t dstSize) {
  const size_t pitch = size_t{2} * width;
  const size_t rowsInBuffer = dstSize / pitch;
  const PackPixelPairsFn pack = selectPackPixelPairs();
  size_t pictureRow = first;
  const size_t last = std::min<size_t>(size_t{skip} + count, rows.size());
  for (size_t r = skip; r < last; ++r, pictureRow += step) {
    if (pictureRow >= pictureRows || pictureRow >= rowsInBuffer) break;
    const size_t pairs = std::min<size_t>(width / 2, rows[r].size() / 6);
    uint8_t* out = dst + pictureRow * pitch;
    pack(rows[r].data(), pairs, out);
    // An odd last pixel (or a narrower image) keeps a neutral grey.
    for (size_t b = 4 * pairs; b < pitch; b += 2) {
      out[b] = 16;
      if (b + 1 < pitch) out[b + 1] = 128;
    }
  }
}

// Y comes from byte 3x of each row. Chroma comes only from even rows and even pixels, at bytes 6j
// + 1 and 6j + 2, with no averaging. The V plane comes before U. cw rounds down and ch rounds up,
// so width 721 gives cw 360.
void packYv12Rows(const JfifRowBuffers& rows, uint32_t skip, uint32_t count, uint32_t width,
                  uint32_t height, uint8_t* dst) {
  const size_t w = width, h = height, cw = w / 2, ch = (h + 1) / 2;
  uint8_t* vPlane = dst + w * h;
  uint8_t* uPlane = vPlane + cw * ch;
  // Limiting the range to skip + h keeps every luma write inside the height rows of dst.
  const size_t last = std::min<size_t>(std::min<size_t>(size_t{skip} + count, rows.size()), skip + h);
  for (size_t r = skip; r < last; ++r) {
    const uint8_t* row = rows[r].data();
    const size_t pixels = std::min(w, rows[r].size() / 3);
    uint8_t* y = dst + (r - skip) * w;
    for (size_t x = 0; x < pixels; ++x) y[x] = row[3 * x];
    if (((r - skip) & 1) != 0) continue;
    const size_t k = (r - skip) / 2;
    const size_t pairs = std::min(cw, pixels / 2);
    for (size_t j = 0; j < pairs; ++j) {
      uPlane[k * cw + j] = row[6 * j + 1];
      vPlane[k * cw + j] = row[6 * j + 2];
    }
  }
}

}  // namespace

// Planes are allocated at the stored size rounded up to 16 each way: 720 x 243 gives a stride of
// 720 and 256 lines. rows_ holds 3 bytes a pixel for the non-raw path. On any failure jpeg_ is
// reset, and decode then reports the decompressor as unavailable.
bool FieldDecoder::create(uint32_t width, uint32_t height, std::string& why) {
  if (width == 0 || height == 0 || width > kMaxJpegStoredDimension ||
      height > kMaxJpegStoredDimension) {
    char text[160];
    std::snprintf(text, sizeof text, "Stored picture size %u x %u is not served (1 to %u)", width,
                  height, kMaxJpegStoredDimension);
    why = text;
    return false;
  }
  std::string message;
  jpeg_ = std::make_unique<JpegDecompressor>();
  if (!jpeg_->create(message)) {
    why = "Unable to create a jpeg decompression object: " + message;
    jpeg_.reset();
    return false;
  }
  // Only printing is silenced; the fatal error text is still available through lastError().
  jpeg_->errorManager.output_message = &keepQuiet;
  width_ = width;
  height_ = height;
  stride_ = roundUp(width, kMcuAlign);
  const size_t lines = roundUp(height, kMcuAlign);
  try {
    for (int k = 0; k < 3; ++k) {
      planes_[k].assign(stride_ * lines, 0);
      planeRows_[k].resize(lines);
      for (size_t i = 0; i < lines; ++i) planeRows_[k][i] = planes_[k].data() + i * stride_;
    }
    JfifRowBuffers rows(height, std::vector<uint8_t>(size_t{3} * width));
    rows_.swap(rows);
  } catch (const std::bad_alloc&) {
    why = "Unable to allocate the jpeg picture buffers";
    jpeg_.reset();
    return false;
  }
  return true;
}

// The first run() reads the header and decides whether raw output fits. A valid header whose
// sampling or size does not fit returns NotRaw so the caller can fall back. jpeg_abort_decompress
// runs on every exit, so the next setSource starts from a clean object.
FieldDecoder::Result FieldDecoder::decodeRaw(const uint8_t* data, size_t size, uint32_t* lines,
                                             std::string& why) {
  JpegDecompressor& j = *jpeg_;
  j.setSource(data, size);
  bool raw = false;
  int hRatio = 1, vRatio = 1;
  const uint32_t maxWidth = width_, maxHeight = height_;
  // The steps own nothing with a destructor: a libjpeg error longjmps out.
  const bool headerRead = j.run([&](j_decompress_ptr c) {
    jpeg_read_header(c, TRUE);
    // An image larger than the size given to create would overrun the planes, so it is treated as
    // not raw.
    raw = rawSampling(c) && c->image_width <= maxWidth && c->image_height <= maxHeight;
    hRatio = c->comp_info[0].h_samp_factor;
    vRatio = c->comp_info[0].v_samp_factor;
  });
  if (!headerRead || !raw) {
    jpeg_abort_decompress(&j.decompressor);
    if (headerRead) return Result::NotRaw;
    why = std::string("libjpeg: ") + j.lastError();
    return Result::Failed;
  }
  JSAMPROW* base[3] = {planeRows_[0].data(), planeRows_[1].data(), planeRows_[2].data()};
  uint32_t decoded = 0;
  const bool completed = j.run([&](j_decompress_ptr c) {
    c->raw_data_out = TRUE;
    c->do_block_smoothing = FALSE;
    c->dct_method = JDCT_ISLOW;
    // A header that claims a huge multi-scan image then fails inside libjpeg instead of
    // allocating.
    c->mem->max_memory_to_use = kMaxJpegWorkingMemory;
    jpeg_start_decompress(c);
    // One iMCU row per call: max_v_samp_factor x 8 luma lines.  The planes
    // hold the image rounded up to whole MCUs, so every row fits.
    const JDIMENSION mcuLines = static_cast<JDIMENSION>(c->max_v_samp_factor * DCTSIZE);
    while (c->output_scanline < c->output_height) {
      // m is the iMCU row, and each component's pointer moves down by m times its own
      // v_samp_factor x 8 rows. For 4:2:0, mcuLines is 16, so at scanline 32 luma starts at row 32
      // and chroma at row 16.
      const size_t m = c->output_scanline / mcuLines;
      JSAMPARRAY planes[3];
      for (int k = 0; k < 3; ++k)
        planes[k] = base[k] + m * static_cast<size_t>(c->comp_info[k].v_samp_factor) * DCTSIZE;
      // A return of zero lines ends the loop, and decoded then counts only the lines produced so
      // far.
      if (jpeg_read_raw_data(c, planes, mcuLines) == 0) break;
    }
    decoded = std::min<JDIMENSION>(c->output_scanline, c->output_height);
    if (c->output_scanline >= c->output_height) jpeg_finish_decompress(c);
  });
  jpeg_abort_decompress(&j.decompressor);
  if (!completed) {
    why = std::string("libjpeg: ") + j.lastError();
    return Result::Failed;
  }
  // The ratios are kept only after a successful decode, because the pack calls use them to map
  // luma lines and columns to chroma.
  hRatio_ = hRatio;
  vRatio_ = vRatio;
  *lines = decoded;
  return Result::Decoded;
}

// Returns the number of lines decoded, or 0 with why set. The raw path fills the planes; otherwise
// decodeJpegField fills rows_.
uint32_t FieldDecoder::decode(const uint8_t* data, size_t size, std::string& why) {
  if (!jpeg_) {
    why = "Jpeg decompressor not available";
    return 0;
  }
  uint32_t lines = 0;
  switch (decodeRaw(data, size, &lines, why)) {
    case Result::Decoded:
      planar_ = true;
      // A raw decode of zero lines still returns 0 as a failure, with planar_ left true.
      if (lines == 0) why = "the JPEG image holds no lines";
      return lines;
    case Result::Failed:
      return 0;
    case Result::NotRaw:
      break;
  }
  planar_ = false;
  JpegFieldResult result = JpegFieldResult::Decoded;
  lines = decodeJpegField(*jpeg_, data, size, rows_, &result);
  if (lines != 0) return lines;
  switch (result) {
    case JpegFieldResult::TooWide:
      why = "the JPEG image is wider than the stored width";
      break;
    case JpegFieldResult::NotYCbCr:
      why = "the JPEG image is not three-component YCbCr";
      break;
    default:
      why = std::string("libjpeg: ") + jpeg_->lastError();
      break;
  }
  return 0;
}

// In the planar path, chroma line line / vRatio_ serves luma line line. With hRatio_ 2, cb[j]
// pairs with y[2j] and y[2j + 1]. With hRatio_ 1, the even pixel's chroma is taken. Pairs are
// limited to the narrower of width and width_, and the rest of each row gets the 16/128 fill.
void FieldDecoder::packYuy2(uint32_t skip, uint32_t count, uint32_t width, uint32_t first,
                            uint32_t step, uint32_t pictureRows, uint8_t* dst,
                            size_t dstSize) const {
  const size_t pitch = size_t{2} * width;
  if (pitch == 0) return;
  if (!planar_) {
    packYuy2Rows(rows_, skip, count, width, first, step, pictureRows, dst, dstSize);
    return;
  }
  const size_t rowsInBuffer = dstSize / pitch;
  const size_t pairs = std::min<size_t>(width, width_) / 2;
  const size_t planeLines = planeRows_[0].size();
  size_t pictureRow = first;
  for (size_t line = skip; line < size_t{skip} + count; ++line, pictureRow += step) {
    // The loop stops at whichever ends first: the picture, the caller's buffer, or the decoded
    // planes.
    if (pictureRow >= pictureRows || pictureRow >= rowsInBuffer || line >= planeLines) break;
    const uint8_t* y = planeRows_[0][line];
    const uint8_t* cb = planeRows_[1][line / vRatio_];
    const uint8_t* cr = planeRows_[2][line / vRatio_];
    uint8_t* out = dst + pictureRow * pitch;
    if (hRatio_ == 2) {
      for (size_t j = 0; j < pairs; ++j) {
        out[4 * j] = y[2 * j];
        out[4 * j + 1] = cb[j];
        out[4 * j + 2] = y[2 * j + 1];
        out[4 * j + 3] = cr[j];
      }
    } else {
      for (size_t j = 0; j < pairs; ++j) {
        out[4 * j] = y[2 * j];
        out[4 * j + 1] = cb[2 * j];
        out[4 * j + 2] = y[2 * j + 1];
        out[4 * j + 3] = cr[2 * j];
      }
    }
    for (size_t b = 4 * pairs; b < pitch; b += 2) {
      out[b] = 16;
      if (b + 1 < pitch) out[b + 1] = 128;
    }
  }
}

void FieldDecoder::packYv12(uint32_t skip, uint32_t count, uint32_t width, uint32_t height,
                            uint8_t* dst, size_t dstSize) const {
  const size_t w = width, h = height, cw = w / 2, ch = (h + 1) / 2;
  // A buffer too small for the whole YV12 picture is left untouched, with no error reported.
  if (dstSize < w * h + 2 * cw * ch) return;
  if (!planar_) {
    packYv12Rows(rows_, skip, count, width, height, dst);
    return;
  }
  uint8_t* vPlane = dst + w * h;
  uint8_t* uPlane = vPlane + cw * ch;
  const size_t copy = std::min<size_t>(w, width_);
  const size_t planeLines = planeRows_[0].size();
  const size_t lines = std::min<size_t>(count, h);
  for (size_t r = 0; r < lines && skip + r < planeLines; ++r)
    std::memcpy(dst + r * w, planeRows_[0][skip + r], copy);
  const size_t chromaCopy = copy / 2;
  // Each output chroma row k comes from plane row (skip + 2k) / vRatio_. With vRatio_ 2 and skip
  // 0, that is row k.
  for (size_t k = 0; 2 * k < lines; ++k) {
    const size_t line = (skip + 2 * k) / vRatio_;
    if (line >= planeLines) break;
    const uint8_t* cb = planeRows_[1][line];
    const uint8_t* cr = planeRows_[2][line];
    // At hRatio_ 2 the stored chroma rows are already half width and are copied as they are. At
    // hRatio_ 1, every second sample is taken.
    if (hRatio_ == 2) {
      std::memcpy(uPlane + k * cw, cb, chromaCopy);
      std::memcpy(vPlane + k * cw, cr, chromaCopy);
    } else {
      for (size_t j = 0; j < chromaCopy; ++j) {
        uPlane[k * cw + j] = cb[2 * j];
        vPlane[k * cw + j] = cr[2 * j];
      }
    }
  }
}

}  // namespace omfsrc
