#include "frames/stored_source.h"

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
  const uint64_t rows = uint64_t{d.DisplayHeight} * (d.frameLayout == 2 ? 2 : 1);
  format_.height = rows > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(rows);
  format_.pixelType = PixelType::YUY2;
  frameCount_ = d.frameCount > 0 ? d.frameCount : 0;
}

size_t StoredSource::pictureByteSize() const {
  const uint64_t w = format_.width, h = format_.height;
  switch (format_.pixelType) {
    case PixelType::YV12:
      return w * h + 2 * (w / 2) * ((h + 1) / 2);
    case PixelType::BGR24:
      return 3 * w * h;
    case PixelType::YUY2:
      break;
  }
  return 2 * w * h;
}

bool StoredSource::readFrame(uint32_t n, uint8_t* dst, size_t dstSize) {
  if (frameCount_ <= static_cast<int64_t>(n))
    return fail("Requested frame %u is greater than Framecount %lld", n,
                static_cast<long long>(frameCount_));
  const size_t needed = pictureByteSize();
  if (needed > 0 && (dst == nullptr || dstSize < needed))
    return fail("Frame buffer too small: %zu bytes needed, %zu given", needed,
                dst == nullptr ? size_t{0} : dstSize);
  // prepare() left its reason in the error text: every request repeats it.
  if (!ready_) return false;
  return decode(n, dst, dstSize);
}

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

const uint8_t* StoredSource::readBytes(uint32_t n, uint64_t offset, uint64_t size) {
  const uint64_t length = value_ ? value_->length() : 0;
  if (offset > length || size > length - offset) {
    fail("Frame %u: bytes %llu..%llu lie past the end of the %llu-byte media data", n,
         static_cast<unsigned long long>(offset), static_cast<unsigned long long>(offset + size),
         static_cast<unsigned long long>(length));
    return nullptr;
  }
  if (size > kMaxFrameByteSize) {
    fail("Frame %u: %llu bytes is more than a frame can hold", n,
         static_cast<unsigned long long>(size));
    return nullptr;
  }
  if (buffer_.size() < size) {
    try {
      buffer_.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
      fail("Frame %u: cannot allocate %llu bytes", n, static_cast<unsigned long long>(size));
      return nullptr;
    }
  }
  if (!value_->read(offset, static_cast<size_t>(size), buffer_.data())) {
    fail("Frame %u: cannot read %llu bytes at offset %llu of the media data", n,
         static_cast<unsigned long long>(size), static_cast<unsigned long long>(offset));
    return nullptr;
  }
  return buffer_.data();
}

bool FieldRows::create(uint32_t width, uint32_t height, std::string& why) {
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
  jpeg_->errorManager.output_message = &keepQuiet;
  try {
    JfifRowBuffers rows(height, std::vector<uint8_t>(size_t{3} * width));
    rows_.swap(rows);
  } catch (const std::bad_alloc&) {
    why = "Unable to allocate the jpeg row buffers";
    jpeg_.reset();
    return false;
  }
  return true;
}

uint32_t FieldRows::decode(const uint8_t* data, size_t size, std::string& why) {
  if (!jpeg_) {
    why = "Jpeg decompressor not available";
    return 0;
  }
  JpegFieldResult result = JpegFieldResult::Decoded;
  const uint32_t rows = decodeJpegField(*jpeg_, data, size, rows_, &result);
  if (rows != 0) return rows;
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

void packYuy2Rows(const JfifRowBuffers& rows, uint32_t skip, uint32_t count, uint32_t width,
                  uint32_t first, uint32_t step, uint32_t pictureRows, uint8_t* dst,
                  size_t dstSize) {
  const size_t pitch = size_t{2} * width;
  if (pitch == 0) return;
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

void packYv12Rows(const JfifRowBuffers& rows, uint32_t skip, uint32_t count, uint32_t width,
                  uint32_t height, uint8_t* dst, size_t dstSize) {
  const size_t w = width, h = height, cw = w / 2, ch = (h + 1) / 2;
  if (dstSize < w * h + 2 * cw * ch) return;
  uint8_t* yPlane = dst;
  uint8_t* vPlane = dst + w * h;
  uint8_t* uPlane = vPlane + cw * ch;
  const size_t last = std::min<size_t>(std::min<size_t>(size_t{skip} + count, rows.size()), skip + h);
  for (size_t r = skip; r < last; ++r) {
    const uint8_t* row = rows[r].data();
    const size_t pixels = std::min(w, rows[r].size() / 3);
    uint8_t* y = yPlane + (r - skip) * w;
    for (size_t x = 0; x < pixels; ++x) y[x] = row[3 * x];
    if (((r - skip) & 1) != 0) continue;
    const size_t k = (r - skip) / 2;
    const size_t pairs = std::min(cw, pixels / 2);
    uint8_t* u = uPlane + k * cw;
    uint8_t* v = vPlane + k * cw;
    for (size_t j = 0; j < pairs; ++j) {
      u[j] = row[6 * j + 1];
      v[j] = row[6 * j + 2];
    }
  }
}

}  // namespace omfsrc
