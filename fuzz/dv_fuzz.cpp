// Whole DV frames of both systems from arbitrary bytes: the input is padded
// with zeros or truncated to the frame size, in an exact-size heap buffer, and
// decoded through the fast and the reference paths. Every output byte is read
// so that a sanitizer sees any write that missed the picture.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/cpu/cpu.h"
#include "dv/dv_decoder.h"

namespace {

unsigned touch(const std::vector<std::uint8_t>& v) {
  unsigned sum = 0;
  for (std::uint8_t b : v) sum += b;
  return sum;
}

void decodeBoth(const std::uint8_t* data, std::size_t size, bool pal) {
  const std::size_t frameBytes = pal ? omfsrc::dv::kFrameBytes625 : omfsrc::dv::kFrameBytes525;
  const int height = pal ? omfsrc::dv::kHeight625 : omfsrc::dv::kHeight525;
  std::vector<std::uint8_t> picture(static_cast<std::size_t>(omfsrc::dv::kYuy2Pitch) * height);
  for (omfsrc::cpu::CpuLevel level : {omfsrc::cpu::CpuLevel::Scalar, omfsrc::cpu::detectedCpuLevel()}) {
    omfsrc::cpu::setCpuLevel(level);
    std::vector<std::uint8_t> frame(frameBytes, 0);
    std::memcpy(frame.data(), data, size < frameBytes ? size : frameBytes);
    if (pal) omfsrc::dv::decodeDvFrame625(frame.data(), picture.data());
    else omfsrc::dv::decodeDvFrame525(frame.data(), picture.data());
    volatile unsigned sink = touch(picture);
    (void)sink;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  decodeBoth(data, size, true);
  decodeBoth(data, size, false);
  return 0;
}
