// Fuzz target: the data value of a TIFF media (header, IFD, frame offsets,
// JPEG tables) and its first frame's bare scans, assembled and decoded the
// way the TIFF source does.
//
// Input: the data value itself.  The IFD reader gets a bounded reader over an
// exact-size heap copy and must never ask for bytes outside it; the decoded
// fields are packed into an exact-size picture, and every output byte is
// touched, so stray accesses show under ASan.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frames/jpeg/jpeg_stream.h"
#include "frames/jpeg/stored_source.h"
#include "omf/tiff_image.h"

namespace {

// Pictures larger than this are only parsed: one run stays small.
constexpr uint32_t kMaxFuzzDimension = 256;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> value(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(value.get(), data, size);
  omfsrc::TiffImage image;
  std::string why;
  const bool parsed = omfsrc::readTiffImage(
      size,
      [&](uint64_t offset, size_t n, uint8_t* dst) {
        if (offset > size || n > size - offset) std::abort();  // a read outside the value
        std::memcpy(dst, value.get() + offset, n);
        return true;
      },
      image, why);
  // The other stream helpers see the same bytes as a JPEG image and as a
  // table value.
  omfsrc::JpegSampling sampling;
  omfsrc::readJpegSampling(value.get(), size, sampling);
  (void)omfsrc::jpegImageEnd(value.get(), size);
  std::vector<uint8_t> segments;
  omfsrc::tableSegmentsFromValue(value.get(), size, segments, why);
  if (!parsed || !image.isJpeg() || image.width > kMaxFuzzDimension ||
      image.height > kMaxFuzzDimension || image.frameOffsets.size() < 2)
    return 0;

  omfsrc::FieldDecoder decoder;
  if (!decoder.create(image.width, image.height, why)) return 0;
  const std::vector<uint8_t> header =
      omfsrc::bareScanHeader(image.width, image.height, omfsrc::tableSegmentsFromTiff(image));
  const uint64_t start = 8 + uint64_t{image.frameOffsets[0]};
  const uint64_t end = 8 + uint64_t{image.frameOffsets[1]};
  if (end <= start || end > size) return 0;
  const uint32_t fields = image.fieldsPerFrame();
  const size_t pictureRows = size_t{image.height} * fields;
  const size_t capacity = 2 * size_t{image.width} * pictureRows;
  std::unique_ptr<uint8_t[]> picture(new uint8_t[capacity]);
  std::memset(picture.get(), 0, capacity);
  size_t at = static_cast<size_t>(start);
  for (uint32_t f = 0; f < fields && at < end; ++f) {
    size_t next = 0;
    const size_t length = omfsrc::scanDataEnd(value.get() + at, static_cast<size_t>(end) - at, &next);
    std::vector<uint8_t> stream = header;
    stream.insert(stream.end(), value.get() + at, value.get() + at + length);
    stream.insert(stream.end(), {0xFF, 0xD9});
    std::unique_ptr<uint8_t[]> exact(new uint8_t[stream.size()]);
    std::memcpy(exact.get(), stream.data(), stream.size());
    const uint32_t lines = decoder.decode(exact.get(), stream.size(), why);
    decoder.packYuy2(0, lines, image.width, f, fields, static_cast<uint32_t>(pictureRows),
                     picture.get(), capacity);
    at += next;
  }
  volatile uint8_t sink = 0;
  for (size_t i = 0; i < capacity; ++i) sink = sink ^ picture[i];
  return 0;
}
