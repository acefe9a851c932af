// The SIMD raw row kernels against their scalar references: every variant the
// processor can run, on widths around each step size (no step, one step, a
// step and a tail), every reorder shape the RGBA layouts allow, extreme and
// random values.  Inputs are exact-size heap buffers so a read past the row
// shows under ASan; outputs carry guard bytes that must stay untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "frames/raw/raw_row_unpack.h"
#include "platform/cpu/cpu.h"

namespace omfsrc {
namespace {

constexpr size_t kGuard = 40;  // beyond the widest store (32 bytes)
const size_t kWidths[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 1921};

struct Variant {
  const char* name;
  RawRowLevel level;
};

// The SIMD levels that are built and that this processor runs.
std::vector<Variant> simdVariants() {
  std::vector<Variant> out;
#if defined(__x86_64__) || defined(__i386__)
  if (splitPixelBytesSsse3 != nullptr && __builtin_cpu_supports("ssse3"))
    out.push_back({"ssse3", RawRowLevel::Ssse3});
  if (splitPixelBytesAvx2 != nullptr && cpu::detectedCpuLevel() == cpu::CpuLevel::Avx2)
    out.push_back({"avx2", RawRowLevel::Avx2});
#endif
  return out;
}

std::vector<uint8_t> randomBytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = uint8_t(rng());
  return v;
}

// Three planes of `bytesPerSample` x width, each followed by guard bytes.
struct Planes {
  Planes(size_t width, size_t bytesPerSample)
      : size(width * bytesPerSample), p(3, std::vector<uint8_t>(size + kGuard, 0xEE)) {}
  size_t size;
  std::vector<std::vector<uint8_t>> p;
};

TEST(RawRowKernels, SimdSplitsGiveTheScalarBytes) {
  const std::vector<Variant> variants = simdVariants();
  if (variants.empty()) GTEST_SKIP() << "no SIMD variant on this processor";
  constexpr unsigned kSeed = 20261215;
  SCOPED_TRACE("seed " + std::to_string(kSeed));
  std::mt19937 rng(kSeed);
  // Values: random, all ones (10-bit maxima with pad bits set, where a signed
  // pack or a missing mask goes wrong) and all zeros.
  for (int fill = 0; fill < 3; ++fill)
    for (size_t w : kWidths) {
      SCOPED_TRACE("width " + std::to_string(w) + ", fill " + std::to_string(fill));
      auto stored = [&](size_t n) {
        std::vector<uint8_t> v = fill == 0 ? randomBytes(rng, n) : std::vector<uint8_t>(n, fill == 1 ? 0xFF : 0);
        return v;
      };
      const std::vector<uint8_t> eight = stored(3 * w), ten = stored(4 * w);
      Planes scalar8(w, 1), scalar10(w, 2);
      splitPixelBytesScalar(eight.data(), w, scalar8.p[0].data(), scalar8.p[1].data(), scalar8.p[2].data());
      splitTenBitUnitsScalar(ten.data(), w, scalar10.p[0].data(), scalar10.p[1].data(), scalar10.p[2].data());
      for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        const RawRowKernels k = rawRowKernels(v.level);
        Planes simd8(w, 1), simd10(w, 2);
        k.splitPixelBytes(eight.data(), w, simd8.p[0].data(), simd8.p[1].data(), simd8.p[2].data());
        k.splitTenBitUnits(ten.data(), w, simd10.p[0].data(), simd10.p[1].data(), simd10.p[2].data());
        EXPECT_EQ(simd8.p, scalar8.p);
        EXPECT_EQ(simd10.p, scalar10.p);
      }
    }
}

TEST(RawRowKernels, SimdReorderGivesTheScalarBytesForEveryShape) {
  const std::vector<Variant> variants = simdVariants();
  if (variants.empty()) GTEST_SKIP() << "no SIMD variant on this processor";
  constexpr unsigned kSeed = 4113;
  SCOPED_TRACE("seed " + std::to_string(kSeed));
  std::mt19937 rng(kSeed);
  // Stored pixel sizes: 3 (RGB), 4, sizes whose steps fit 3, 2 pixels, and
  // sizes above 8 that the SIMD form leaves to the reference.
  for (uint32_t in : {3u, 4u, 5u, 6u, 7u, 8u, 9u, 16u, 17u})
    for (uint32_t out : {3u, 4u}) {
      if (out > in) continue;
      // Orders: stored as served, reversed (last byte first), and two random
      // picks of distinct bytes.
      std::vector<std::vector<int8_t>> orders;
      std::vector<int8_t> bytes(in);
      for (uint32_t i = 0; i < in; ++i) bytes[i] = int8_t(i);
      orders.push_back(bytes);
      orders.emplace_back(bytes.rbegin(), bytes.rend());
      for (int r = 0; r < 2; ++r) {
        std::shuffle(bytes.begin(), bytes.end(), rng);
        orders.push_back(bytes);
      }
      for (std::vector<int8_t>& at : orders) {
        at.resize(4, -1);
        if (out == 3) at[3] = -1;
        for (size_t w : kWidths) {
          SCOPED_TRACE("in " + std::to_string(in) + ", out " + std::to_string(out) + ", at " +
                       std::to_string(at[0]) + std::to_string(at[1]) + std::to_string(at[2]) + ", width " +
                       std::to_string(w));
          const std::vector<uint8_t> stored = randomBytes(rng, size_t{in} * w);
          std::vector<uint8_t> scalar(size_t{out} * w + kGuard, 0xEE);
          reorderPixelBytesScalar(stored.data(), w, in, at.data(), out, scalar.data());
          for (const Variant& v : variants) {
            SCOPED_TRACE(v.name);
            std::vector<uint8_t> simd(scalar.size(), 0xEE);
            rawRowKernels(v.level).reorderPixelBytes(stored.data(), w, in, at.data(), out, simd.data());
            EXPECT_EQ(simd, scalar);
          }
        }
      }
    }
}

TEST(RawRowKernels, ScalarLevelChoosesTheReferences) {
  const cpu::CpuLevel saved = cpu::cpuLevel();
  cpu::setCpuLevel(cpu::CpuLevel::Scalar);
  const RawRowKernels k = selectRawRowKernels();
  cpu::setCpuLevel(saved);
  EXPECT_EQ(k.splitPixelBytes, &splitPixelBytesScalar);
  EXPECT_EQ(k.splitTenBitUnits, &splitTenBitUnitsScalar);
  EXPECT_EQ(k.reorderPixelBytes, &reorderPixelBytesScalar);
}

}  // namespace
}  // namespace omfsrc
