// The DV decoder's working block.
#pragma once

#include <cstdint>

namespace omfsrc::dv {

// 64 signed 16-bit values, 8 rows of 8, row-major (row r, column c at 8r + c).
// Holds coefficients until the inverse DCT and samples after it. Aligned so
// that SIMD code may use aligned loads of whole rows.
struct alignas(32) DctBlock {
  std::int16_t v[64];
};

}  // namespace omfsrc::dv
