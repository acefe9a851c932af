// TIFF media: the data value is a TIFF file whose IFD (after the frames)
// says where each frame lies: through the private frame-offset tag for JPEG
// scans, by a fixed stride for uncompressed RGB.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "frames/jpeg_stream.h"
#include <cstring>

#include "frames/stored_source.h"
#include "omf/tiff_image.h"

namespace omfsrc {
namespace {

// Frames follow the 8-byte TIFF header; the frame offsets count from there.
constexpr uint64_t kTiffFramesStart = 8;

class TiffSource final : public StoredSource {
 public:
  TiffSource(const StoredMedia& media, const FrameSourceOptions& options)
      : StoredSource(media, options) {
    if (media.codecKind == CodecKind::TiffRgb) format_.pixelType = PixelType::RGB24;
  }

  bool prepare() override {
    ready_ = false;
    if (!openValue()) return false;
    std::string why;
    if (!readTiffImage(
            value_->length(),
            [&](uint64_t offset, size_t size, uint8_t* dst) { return value_->readExact(offset, dst, size); },
            image_, why))
      return fail("%s", why.c_str());
    // The IFD decides the picture, whatever the StoredMedia was given.
    const uint64_t fields = image_.fieldsPerFrame();
    if (image_.width > kMaxJpegStoredDimension || image_.height > kMaxJpegStoredDimension)
      return fail("TIFF picture size %u x %u is not served (at most %u x %u)", image_.width,
                  image_.height, kMaxJpegStoredDimension, kMaxJpegStoredDimension);
    format_.width = image_.width;
    format_.height = static_cast<uint32_t>(image_.height * fields);
    if (image_.isJpeg()) {
      format_.pixelType = PixelType::YUY2;
      if (!fields_.create(image_.width, image_.height, why)) return fail("%s", why.c_str());
      header_ = bareScanHeader(image_.width, image_.height, tableSegmentsFromTiff(image_));
    } else if (image_.compression == 1 && image_.photometric == 2 && image_.samplesPerPixel == 3) {
      format_.pixelType = PixelType::RGB24;
      frameBytes_ = uint64_t{image_.width} * image_.height * 3 * fields;
    } else {
      return fail("TIFF compression %u with photometric %u is not served", image_.compression,
                  image_.photometric);
    }
    ready_ = true;
    return true;
  }

 private:
  bool decode(uint32_t n, uint8_t* dst, size_t dstSize) override {
    return image_.isJpeg() ? decodeJpeg(n, dst, dstSize) : copyRgb(n, dst, dstSize);
  }

  bool decodeJpeg(uint32_t n, uint8_t* dst, size_t dstSize) {
    const std::vector<uint32_t>& offsets = image_.frameOffsets;
    if (size_t{n} + 1 >= offsets.size())
      return fail("Frame %u is not in the TIFF frame offsets (%zu entries)", n, offsets.size());
    if (offsets[n + 1] <= offsets[n])
      return fail("Frame %u is empty: its frame offsets run from %u to %u", n, offsets[n],
                  offsets[n + 1]);
    const uint64_t size = offsets[n + 1] - offsets[n];
    const uint8_t* frame = readBytes(n, kTiffFramesStart + offsets[n], size);
    if (frame == nullptr) return false;

    const uint32_t fields = image_.fieldsPerFrame();
    JfifPictureGeometry g;
    g.DisplayHeight = image_.height;
    g.fieldOrder = options_.fieldOrder;
    const uint32_t first = fields == 2 ? firstFieldRow(g) : 0;
    size_t at = 0;
    for (uint32_t f = 0; f < fields; ++f) {
      if (at >= size) return fail("Frame %u holds no scan for field %u", n, f + 1);
      size_t next = 0;
      const size_t length = scanDataEnd(frame + at, static_cast<size_t>(size) - at, &next);
      stream_.assign(header_.begin(), header_.end());
      stream_.insert(stream_.end(), frame + at, frame + at + length);
      stream_.insert(stream_.end(), {0xFF, 0xD9});
      std::string why;
      const uint32_t rows = fields_.decode(stream_.data(), stream_.size(), why);
      if (rows == 0) return fail("Frame %u, field %u: %s", n, f + 1, why.c_str());
      const uint32_t row = fields == 2 ? (f == 0 ? first : 1 - first) : 0;
      fields_.packYuy2(0, rows, format_.width, row, fields, format_.height, dst, dstSize);
      at += next;
    }
    return true;
  }

  // R G B rows top to bottom are the native RGB24 picture as they are; the
  // clip turns them into the frameserver's bottom-up BGR.  Two fields per
  // frame (tag 34434 = 4) are stored one after the other and woven here,
  // the first on the rows the field order gives it.
  bool copyRgb(uint32_t n, uint8_t* dst, size_t dstSize) {
    const uint8_t* frame = readBytes(n, kTiffFramesStart + uint64_t{n} * frameBytes_, frameBytes_);
    if (frame == nullptr) return false;
    if (image_.fieldsPerFrame() == 1) {
      std::memcpy(dst, frame, std::min<uint64_t>(frameBytes_, dstSize));
      return true;
    }
    JfifPictureGeometry g;
    g.DisplayHeight = image_.height;
    g.fieldOrder = options_.fieldOrder;
    const uint32_t first = firstFieldRow(g);
    const size_t pitch = size_t{3} * image_.width;
    for (uint32_t f = 0; f < 2; ++f) {
      const uint8_t* field = frame + size_t{f} * pitch * image_.height;
      const size_t row0 = f == 0 ? first : 1 - first;
      for (size_t r = 0; r < image_.height; ++r) {
        const size_t row = row0 + 2 * r;
        if ((row + 1) * pitch > dstSize) break;
        std::memcpy(dst + row * pitch, field + r * pitch, pitch);
      }
    }
    return true;
  }

  TiffImage image_;
  FieldDecoder fields_;
  uint64_t frameBytes_ = 0;       // uncompressed: one frame, both fields
  std::vector<uint8_t> header_;  // JPEG: SOI, the IFD's tables, SOF0, SOS
  std::vector<uint8_t> stream_;  // JPEG: the field's complete stream, reused
};

}  // namespace

std::unique_ptr<FrameSource> makeTiffSource(const StoredMedia& media,
                                            const FrameSourceOptions& options) {
  return std::make_unique<TiffSource>(media, options);
}

}  // namespace omfsrc
