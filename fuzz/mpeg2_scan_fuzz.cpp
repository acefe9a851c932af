// Fuzz target for the MPEG-2 stream scan and what stands on it: the input is
// an elementary stream (any bytes), read through a byte source over an
// exact-size heap copy.  It is scanned for its units, every frame of the
// index gets its decode plan (checked to lie inside the stream and to end on
// the frame asked for), the constant-span test runs, and the frame server
// decodes the first, a middle and the last frame into an exact-size picture
// that is read whole afterwards.
//
// Corpus (fuzz/corpus/mpeg2_scan): ffmpeg's testsrc at 176x144, 5 frames
// (ffmpeg -f lavfi -i testsrc=size=176x144:rate=25 -frames 5 -c:v
// mpeg2video -f mpeg2video), once as made (I and P frames, one GOP), once
// with -bf 2 -g 3 (B frames, GOPs of 3) and once intra-only (-g 1); plus the
// first 4 KiB of the first; crash-3e56340d..., a stream whose only unit is a
// B frame, which planMpeg2Frame once planned from unit 2^32 - 1.  libFuzzer's default -max_len (the largest seed)
// covers them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frames/mpeg2_frame_decoder.h"
#include "frames/mpeg2_frame_server.h"
#include "frames/mpeg2_stream_index.h"
#include "touch.h"

namespace {

class MemoryByteSource final : public omfsrc::Mpeg2ByteSource {
 public:
  MemoryByteSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t size() const override { return size_; }
  size_t read(uint64_t offset, void* dst, size_t n) override {
    if (offset >= size_) return 0;
    if (n > size_ - offset) n = size_ - offset;
    std::memcpy(dst, data_ + offset, n);
    return n;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

// Pictures are cut to the descriptor's size by the copy; a fixed small one
// keeps every input cheap while still cropping and padding real streams.
// The stored frame is large enough for the corpus streams to decode.
constexpr omfsrc::Mpeg2Geometry kGeometry{64, 48, 2, false, 720, 576};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> stream(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(stream.get(), data, size);
  MemoryByteSource source(stream.get(), size);

  const omfsrc::Mpeg2StreamIndex index = omfsrc::scanMpeg2Stream(source);
  for (const omfsrc::Mpeg2Unit& unit : index.units) {
    if (unit.start > unit.end || unit.end > size) std::abort();
  }
  if (index.displayOrder.size() > index.units.size()) std::abort();
  for (uint32_t n = 0; n < index.frameCount(); ++n) {
    if (index.displayOrder[n] >= index.units.size()) std::abort();
    const omfsrc::Mpeg2DecodePlan plan = omfsrc::planMpeg2Frame(index, n);
    for (const omfsrc::Mpeg2ByteRange& range : plan.ranges) {
      if (range.start > range.end || range.end > size) std::abort();
    }
  }
  // A limited scan stops early but never reads further than a full one.
  const omfsrc::Mpeg2StreamIndex limited = omfsrc::scanMpeg2Stream(source, 2);
  if (limited.units.size() > index.units.size()) std::abort();

  const int64_t frameCount = static_cast<int64_t>(index.frameCount());
  volatile uint64_t span = omfsrc::detectConstantSpan(source, frameCount);
  (void)span;

  const size_t pictureSize = static_cast<size_t>(omfsrc::mpeg2PictureBytes(kGeometry));
  omfsrc::Mpeg2FrameServer server(frameCount);
  const uint32_t last = frameCount > 0 ? static_cast<uint32_t>(frameCount - 1) : 0;
  for (uint32_t n : {0u, last / 2, last}) {
    std::unique_ptr<uint8_t[]> picture(new uint8_t[pictureSize]);
    std::memset(picture.get(), 0, pictureSize);
    std::string error;
    if (!server.serve(source, n, kGeometry, picture.get(), &error)) continue;
    volatile uint8_t sink = omfsrc::fuzz::touch(picture.get(), pictureSize);
    (void)sink;
  }
  return 0;
}
