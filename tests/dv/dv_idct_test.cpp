// Inverse DCTs: the documented single-coefficient outputs (which pin the
// rounding constants, saturation and wrap-around), and every SIMD variant
// against the scalar reference, checkasm style, in guard-filled buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "dv/dv_tables.h"
#include "dv/idct/idct.h"

namespace omfsrc::dv {
namespace {

// Builds an otherwise zero block with one coefficient at row-major index 8 * row + col; the value
// is narrowed to 16 bits, so 32767 is the largest a case can pass.
DctBlock single(int row, int col, int value) {
  DctBlock b{};
  b.v[8 * row + col] = static_cast<std::int16_t>(value);
  return b;
}

using Rows = std::array<std::array<int, 8>, 8>;
// Line y gets the y-th value; lines past the end of the list stay zero.
Rows byLine(std::initializer_list<int> perLine) {  // the same value across each line
  Rows r{};
  int y = 0;
  for (int v : perLine) r[y++].fill(v);
  return r;
}
// Column x gets the x-th value on every line; columns past the end of the list stay zero.
Rows byColumn(std::initializer_list<int> perColumn) {  // the same value down each column
  Rows r{};
  int x = 0;
  for (int v : perColumn) {
    for (auto& line : r) line[x] = v;
    ++x;
  }
  return r;
}

// mode248 picks the 2-4-8 transform instead of the 8x8 one, and row, col and value give the one
// nonzero input coefficient.
struct Case {
  const char* name;
  bool mode248;
  int row, col, value;
  Rows expected;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> c = {
      {"dc_zero_88", false, 0, 0, 0, byLine({0, 0, 0, 0, 0, 0, 0, 0})},
      {"dc_zero_248", true, 0, 0, 0, byLine({1, 0, 0, 0, 1, 0, 0, 0})},
      {"dc_8x127_88", false, 0, 0, 8 * 127, byLine({127, 127, 127, 127, 127, 127, 127, 127})},
      {"dc_8x-128_88", false, 0, 0, -8 * 128, byLine({-128, -128, -128, -128, -128, -128, -128, -128})},
      {"dc_8x-128_248", true, 0, 0, -8 * 128, byLine({-127, -128, -128, -128, -127, -128, -128, -128})},
      {"dc_100_88", false, 0, 0, 100, byLine({13, 13, 13, 12, 12, 13, 13, 13})},
      {"dc_-100_88", false, 0, 0, -100, byLine({-12, -12, -12, -13, -13, -12, -12, -12})},
      {"dc_100_248", true, 0, 0, 100, byLine({13, 12, 13, 12, 13, 12, 13, 12})},
      {"h1_100_88", false, 0, 1, 100, byColumn({17, 15, 10, 3, -3, -10, -15, -17})},
      {"v1_100_88", false, 1, 0, 100, byLine({17, 15, 10, 3, -3, -10, -15, -17})},
      {"diff0_128_248", true, 4, 0, 128, byLine({17, -16, 16, -16, 17, -16, 16, -16})},
      // Saturating 8x8 arithmetic clips; wrapping 2-4-8 arithmetic wraps.
      {"dc_max_88", false, 0, 0, 32767, byLine({511, 511, 511, 511, 511, 511, 511, 511})},
      {"dc_max_248", true, 0, 0, 32767, byLine({-512, 511, -512, 511, -512, 511, -512, 511})},
  };
  return c;
}

TEST(DvIdct, SingleCoefficientOutputsEveryVariant) {
  // The scalar kernel is in the list too, so it is held to the same expected outputs as every SIMD
  // kernel.
  for (const IdctKernels& k : availableIdctKernels()) {
    for (const Case& c : cases()) {
      DctBlock b = single(c.row, c.col, c.value);
      // The 2-4-8 kernel gets the same block as source and destination, so this checks the
      // in-place call.
      if (c.mode248) k.idct248(b, b);
      else k.idct8x8(b);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
          ASSERT_EQ(b.v[8 * y + x], c.expected[y][x])
              << cpu::cpuLevelName(k.level) << " " << c.name << " at line " << y << ", pixel " << x;
    }
  }
}

TEST(DvIdct, DcOnlyGivesItsEighthEverywhere) {
  for (int d = -128; d <= 127; ++d) {
    DctBlock b8 = single(0, 0, 8 * d), b2 = single(0, 0, 8 * d);
    idct8x8Scalar(b8);
    idct248Scalar(b2, b2);
    for (int i = 0; i < 64; ++i) {
      ASSERT_EQ(b8.v[i], d) << "8x8, d = " << d;
      const int line = i / 8;
      ASSERT_EQ(b2.v[i], d + (line == 0 || line == 4 ? 1 : 0)) << "2-4-8, d = " << d;
    }
  }
}

// The scaled row sets come from K[k] = round(2^14 sqrt2 cos(k pi/16) s(m)).
TEST(DvIdct, RowSetsFollowTheirFormula) {
  // Set 0 has scale 1. In every set K0 and K4 both equal 16384 s, and for set 0 K4 is 16384.
  for (int m = 0; m < 4; ++m) {
    const double s = m == 0 ? 1.0 : std::sqrt(2.0) * std::cos(m * M_PI / 16);
    EXPECT_EQ(idctRowSets[m][0], std::lround(16384 * s)) << "set " << m;
    EXPECT_EQ(idctRowSets[m][4], std::lround(16384 * s)) << "set " << m;
    for (int k : {1, 2, 3, 5, 6, 7})
      EXPECT_EQ(idctRowSets[m][k], std::lround(16384 * std::sqrt(2.0) * std::cos(k * M_PI / 16) * s))
          << "set " << m << " K" << k;
  }
  // The tangents are in 16-bit fractions of 65536 and kH in fractions of 32768; tan(3 pi/16) x
  // 65536 is about 43793, above the int16 range, so that constant is held as the value minus
  // 65536.
  EXPECT_EQ(kT1, std::lround(65536 * std::tan(M_PI / 16)));
  EXPECT_EQ(kT2, std::lround(65536 * std::tan(M_PI / 8)));
  EXPECT_EQ(kT3Minus65536 + 65536, std::lround(65536 * std::tan(3 * M_PI / 16)));
  EXPECT_EQ(kH, std::lround(32768 * std::cos(M_PI / 4)));
}

// ---------------------------------------------------------------------------
// SIMD against scalar.

enum class Kind { Realistic, Sparse, Extreme, Random };

void fill(DctBlock& b, Kind kind, std::mt19937& rng) {
  // Zeroing first means the Realistic and Sparse kinds, which set only some positions, leave the
  // rest at zero.
  std::memset(b.v, 0, sizeof b.v);
  auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  switch (kind) {
    case Kind::Realistic:  // dequantised DV coefficients: DC to +-4096, AC falling off with frequency
      for (int i = 0; i < 64; ++i) {
        const int f = i / 8 + i % 8;
        // f is row plus column, so position 9 (row 1, column 1) gets 2048 >> 2 = 512; the shift
        // stops at 8, leaving a floor of 8. The DC is always set, and each AC position is set with
        // a chance of one in four.
        const int range = i == 0 ? 4096 : 2048 >> std::min(f, 8);
        if (i == 0 || uni(0, 3) == 0) b.v[i] = static_cast<std::int16_t>(uni(-range, range));
      }
      break;
    case Kind::Sparse:
      // One to three picks that may hit the same position, each with any 16-bit value.
      for (int n = uni(1, 3); n > 0; --n) b.v[uni(0, 63)] = static_cast<std::int16_t>(uni(-32768, 32767));
      break;
    case Kind::Extreme:  // every value at or next to a limit: saturation in 8x8, wrap in 2-4-8
      for (auto& v : b.v) {
        static constexpr std::int16_t kLimits[] = {-32768, -32767, -1, 0, 1, 32766, 32767};
        v = kLimits[uni(0, 6)];
      }
      break;
    case Kind::Random:
      for (auto& v : b.v) v = static_cast<std::int16_t>(uni(-32768, 32767));
      break;
  }
}

TEST(DvIdct, SimdVariantsMatchScalar) {
  // The fixed seed is printed so that a failing iteration can be replayed.
  const unsigned seed = 20261215;
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  constexpr std::int16_t kGuard = 0x5A5A;
  const auto kernels = availableIdctKernels();
  // Guard-filled buffer: one block in the middle of guard blocks on both sides.
  std::vector<DctBlock> buf(3);
  for (int iter = 0; iter < 20000; ++iter) {
    // The four kinds take turns, so each is used for 5000 iterations.
    const Kind kind = static_cast<Kind>(iter % 4);
    DctBlock in;
    fill(in, kind, rng);
    for (int mode = 0; mode < 2; ++mode) {
      DctBlock ref = in;
      if (mode == 0) idct8x8Scalar(ref);
      else idct248Scalar(in, ref);
      for (const IdctKernels& k : kernels) {
        // The scalar kernel produced ref, so comparing it with itself would prove nothing.
        if (k.level == cpu::CpuLevel::Scalar) continue;
        // Guards are refilled for each kernel because the previous kernel overwrote buf[1].
        for (auto& b : buf) std::fill(std::begin(b.v), std::end(b.v), kGuard);
        buf[1] = in;
        if (mode == 0) k.idct8x8(buf[1]);
        else k.idct248(buf[1], buf[1]);
        for (int i = 0; i < 64; ++i) {
          ASSERT_EQ(buf[0].v[i], kGuard);
          ASSERT_EQ(buf[2].v[i], kGuard);
        }
        ASSERT_EQ(0, std::memcmp(ref.v, buf[1].v, sizeof ref.v))
            << cpu::cpuLevelName(k.level) << (mode ? " 2-4-8" : " 8x8") << " differs, iteration " << iter << ", kind "
            << static_cast<int>(kind);
        // The in-place call was checked above; this also checks that a separate destination gets
        // the same result.
        if (mode == 1) {  // separate source and destination: the source stays untouched
          DctBlock src = in, dst;
          std::fill(std::begin(dst.v), std::end(dst.v), kGuard);
          k.idct248(src, dst);
          ASSERT_EQ(0, std::memcmp(ref.v, dst.v, sizeof ref.v));
          ASSERT_EQ(0, std::memcmp(in.v, src.v, sizeof in.v));
        }
      }
    }
  }
}

}  // namespace
}  // namespace omfsrc::dv
