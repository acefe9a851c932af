// DV25 frame decoder: one compressed DIF frame in, one YUY2 picture out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace omfsrc::dv {

// Sizes of one compressed frame and of the decoded picture.
inline constexpr std::size_t kFrameBytes625 = 144000;  // 12 DIF sequences x 150 blocks x 80 bytes
inline constexpr std::size_t kFrameBytes525 = 120000;  // 10 DIF sequences x 150 blocks x 80 bytes
inline constexpr int kWidth = 720;
inline constexpr int kHeight625 = 576;
inline constexpr int kHeight525 = 480;
inline constexpr std::ptrdiff_t kYuy2Pitch = 1440;  // 720 pixels x 2 bytes

// Decodes a 625/50 frame (144000 bytes) into 720x576 YUY2 with 1440-byte rows.
// `frame` may be rewritten in place (the decoder is allowed to use it as scratch).
void decodeDvFrame625(std::uint8_t* frame, std::uint8_t* dst);
// Decodes a 525/60 frame (120000 bytes) into 720x480 YUY2 with 1440-byte rows.
void decodeDvFrame525(std::uint8_t* frame, std::uint8_t* dst);

// Same, with a caller-chosen destination row pitch (>= 1440 bytes), e.g. a
// host frame whose rows are padded.
void decodeDvFrame625(std::uint8_t* frame, std::uint8_t* dst, std::ptrdiff_t pitch);
void decodeDvFrame525(std::uint8_t* frame, std::uint8_t* dst, std::ptrdiff_t pitch);

}  // namespace omfsrc::dv
