// DV25 frame decoder: one compressed DIF frame in, one YUY2 picture out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace omfsrc::dv {

// Sizes of one compressed frame and of the decoded picture.
inline constexpr std::size_t kFrameBytes625 = 144000;  // 12 DIF sequences x 150 blocks x 80 bytes
inline constexpr std::size_t kFrameBytes525 = 120000;  // 10 DIF sequences x 150 blocks x 80 bytes
inline constexpr int kWidth = 720;
inline constexpr int kHeight625 = 576;
inline constexpr int kHeight525 = 480;
inline constexpr std::ptrdiff_t kYuy2Pitch = 1440;  // 720 pixels x 2 bytes

// The DV25 systems. All three share the DIF structure and the block coding;
// they differ in picture height and in where macroblocks and colour go.
enum class DvSystem {
  Dv525_411,  // 525/60: 32x8 macroblocks, 4:1:1
  Dv625_420,  // 625/50 of IEC 61834 (consumer DV): 16x16 macroblocks, 4:2:0
  Dv625_411,  // 625/50 of SMPTE 314M (DVCPRO25): the 525/60 superblock shape over 12 DIF sequences, 4:1:1
};
inline constexpr std::size_t frameBytesOf(DvSystem s) {
  return s == DvSystem::Dv525_411 ? kFrameBytes525 : kFrameBytes625;
}
inline constexpr int heightOf(DvSystem s) { return s == DvSystem::Dv525_411 ? kHeight525 : kHeight625; }

// The system a frame declares in its header DIF block (the frame's first 80
// bytes; bytes 3 and 4 are read). DSF (byte 3, top bit) tells 625/50 from
// 525/60. In 625/50, APT (byte 4, low 3 bits) 1 marks SMPTE 314M's 4:1:1
// layout; 0 is IEC 61834's 4:2:0, and the reserved values are read as 4:2:0
// too, the layout of nearly all 625/50 DV. In 525/60 both standards lay the
// picture out alike, so APT does not matter there.
DvSystem systemOfDifHeader(const std::uint8_t* header);

// A DV25 decoder: owns the planar working picture and the segment-decoding
// state, allocated once at construction. Each decode finishes with the
// picture packed into `dst`, so nothing of one frame carries into the next.
// One decoder serves one thread at a time; decoders on different threads are
// independent (the decoder reads only constant tables and the cpuLevel()
// setting besides its own state). A moved-from decoder may only be assigned
// to or destroyed.
class DvDecoder {
 public:
  DvDecoder();
  ~DvDecoder();
  DvDecoder(const DvDecoder&) = delete;
  DvDecoder& operator=(const DvDecoder&) = delete;
  DvDecoder(DvDecoder&&) noexcept;
  DvDecoder& operator=(DvDecoder&&) noexcept;

  // Decodes a frame of `system` (frameBytesOf(system) bytes) into 720 x
  // heightOf(system) YUY2 whose rows are `pitch` bytes apart (>= 1440, e.g. a
  // host frame with padded rows). `frame` may be rewritten in place (the
  // decoder is allowed to use it as scratch). The system is the caller's
  // word: a frame decoded as the wrong one gives a scrambled picture.
  void decode(DvSystem system, std::uint8_t* frame, std::uint8_t* dst, std::ptrdiff_t pitch = kYuy2Pitch);
  // decode() of a 625/50 4:2:0 frame and of a 525/60 frame.
  void decode625(std::uint8_t* frame, std::uint8_t* dst, std::ptrdiff_t pitch = kYuy2Pitch);
  void decode525(std::uint8_t* frame, std::uint8_t* dst, std::ptrdiff_t pitch = kYuy2Pitch);

 private:
  struct Working;
  std::unique_ptr<Working> work_;
};

// One-off decodes with the same contract as DvDecoder's. Each call makes and
// drops a decoder of its own (about 600 KiB of working picture), so they are
// safe from any thread; code that decodes frame after frame should hold a
// DvDecoder instead.
void decodeDvFrame625(std::uint8_t* frame, std::uint8_t* dst);
void decodeDvFrame525(std::uint8_t* frame, std::uint8_t* dst);
void decodeDvFrame625(std::uint8_t* frame, std::uint8_t* dst, std::ptrdiff_t pitch);
void decodeDvFrame525(std::uint8_t* frame, std::uint8_t* dst, std::ptrdiff_t pitch);

}  // namespace omfsrc::dv
