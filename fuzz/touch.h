// Reading every byte a fuzz target's code under test wrote, so that a byte
// left unwritten or a picture cut short surfaces under a sanitizer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace omfsrc::fuzz {

// Left out of libFuzzer's coverage counters (clang only; GCC builds the
// replays without them anyway): a counted compare per byte of an 800 KB
// picture costs more than the decode it checks, and the loop has no edges
// worth telling inputs apart by.
#if defined(__clang__)
__attribute__((no_sanitize("coverage")))
#endif
inline uint8_t touch(const uint8_t* p, size_t n) {
  uint8_t x = 0;
  for (size_t i = 0; i < n; ++i) x ^= p[i];
  return x;
}

}  // namespace omfsrc::fuzz
