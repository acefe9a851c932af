// The frames of one picture media, decoded on request.  A FrameReader keeps
// the file it was opened from alive; it is used by one thread at a time (two
// readers of the same OmfFile share that file, and with it that rule).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace omfsrc::api {

class FrameReader {
 public:
  ~FrameReader();
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  int index() const;      // the media's number in the file
  uint32_t width() const;
  uint32_t height() const;
  // "YUY2", "YV12", "BGR32", "RGB24", "RGBA32", "YUV444P8", "YUV422P8",
  // "YUV444P16", "YUV422P16", ...: planes and rows back to back, top to
  // bottom unless the name is a frameserver's bottom-up BGR type.
  std::string pixelFormat() const;
  int64_t frameCount() const;
  int32_t rateNumerator() const;
  int32_t rateDenominator() const;
  // The bytes one frame takes: the size read() needs.
  size_t frameBytes() const;

  // Frame n into `dst` (at least frameBytes() bytes).  False with the reason
  // in `why`: n outside 0..frameCount()-1, a buffer too small, media that
  // does not decode.
  bool read(int64_t n, uint8_t* dst, size_t size, std::string& why);

  struct Impl;
  explicit FrameReader(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace omfsrc::api
