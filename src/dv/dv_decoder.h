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

  // Decodes a 625/50 frame (144000 bytes) into 720x576 YUY2 whose rows are
  // `pitch` bytes apart (>= 1440, e.g. a host frame with padded rows).
  // `frame` may be rewritten in place (the decoder is allowed to use it as
  // scratch).
  void decode625(std::uint8_t* frame, std::uint8_t* dst, std::ptrdiff_t pitch = kYuy2Pitch);
  // Decodes a 525/60 frame (120000 bytes) into 720x480 YUY2, as above.
  void decode525(std::uint8_t* frame, std::uint8_t* dst, std::ptrdiff_t pitch = kYuy2Pitch);

 private:
  void decode(const std::uint8_t* frame, std::uint8_t* dst, std::ptrdiff_t pitch, bool pal);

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
