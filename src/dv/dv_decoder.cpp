#include "dv/dv_decoder.h"

#include <cstring>

namespace omfsrc::dv {

void decodeDvFrame625(std::uint8_t* frame, std::uint8_t* dst, std::ptrdiff_t pitch) {
  (void)frame;
  for (int y = 0; y < kHeight625; ++y) std::memset(dst + y * pitch, 0x80, kYuy2Pitch);
}
void decodeDvFrame525(std::uint8_t* frame, std::uint8_t* dst, std::ptrdiff_t pitch) {
  (void)frame;
  for (int y = 0; y < kHeight525; ++y) std::memset(dst + y * pitch, 0x80, kYuy2Pitch);
}
void decodeDvFrame625(std::uint8_t* frame, std::uint8_t* dst) { decodeDvFrame625(frame, dst, kYuy2Pitch); }
void decodeDvFrame525(std::uint8_t* frame, std::uint8_t* dst) { decodeDvFrame525(frame, dst, kYuy2Pitch); }

}  // namespace omfsrc::dv
