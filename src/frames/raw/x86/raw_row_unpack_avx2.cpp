// AVX2 forms of the 8-bit and 10-bit 4:4:4 splits.  AVX2 byte shuffles and
// packs work inside each 128-bit lane, so each lane is loaded with its own
// run of pixels: the low lane the first half of the step, the high lane the
// second, which makes the lanes' results adjacent in memory and lets every
// store be one 32-byte block.  Half the shuffles per pixel of the SSSE3 form,
// which is what keeps these splits near memory speed.
#include "frames/raw/raw_row_unpack.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace omfsrc {
namespace {

__attribute__((target("avx2"))) __m256i loadLanes(const uint8_t* low, const uint8_t* high) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

__attribute__((target("avx2"))) __m256i splitMask(int k, int j) {
  alignas(32) int8_t lanes[32];
  for (int i = 0; i < 16; ++i) lanes[i] = lanes[16 + i] = splitPixelBytesLane(k, j, i);
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
}

// One plane's 16-byte runs: each block's lanes of that plane, merged.
__attribute__((target("avx2"), always_inline)) inline __m256i gather(__m256i a, __m256i b, __m256i c, __m256i m0,
                                                              __m256i m1, __m256i m2) {
  return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(a, m0), _mm256_shuffle_epi8(b, m1)),
                      _mm256_shuffle_epi8(c, m2));
}

__attribute__((target("avx2"))) void splitPixelBytes(const uint8_t* stored, size_t width,
                                                     uint8_t* plane0, uint8_t* plane1,
                                                     uint8_t* plane2) {
  // Written out per plane so that the nine masks stay in registers.
  const __m256i m00 = splitMask(0, 0), m01 = splitMask(0, 1), m02 = splitMask(0, 2);
  const __m256i m10 = splitMask(1, 0), m11 = splitMask(1, 1), m12 = splitMask(1, 2);
  const __m256i m20 = splitMask(2, 0), m21 = splitMask(2, 1), m22 = splitMask(2, 2);
  size_t x = 0;
  // 32 pixels (96 bytes) a step: pixels 0..15 in the low lanes, 16..31 in the high.
  for (; x + 32 <= width; x += 32) {
    const uint8_t* s = stored + 3 * x;
    const __m256i a = loadLanes(s, s + 48);
    const __m256i b = loadLanes(s + 16, s + 64);
    const __m256i c = loadLanes(s + 32, s + 80);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(plane0 + x), gather(a, b, c, m00, m01, m02));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(plane1 + x), gather(a, b, c, m10, m11, m12));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(plane2 + x), gather(a, b, c, m20, m21, m22));
  }
  splitPixelBytesSsse3(stored + 3 * x, width - x, plane0 + x, plane1 + x, plane2 + x);
}

__attribute__((target("avx2"))) void splitTenBitUnits(const uint8_t* stored, size_t width,
                                                      uint8_t* plane0, uint8_t* plane1,
                                                      uint8_t* plane2) {
  // Big-endian units to host order, in each lane.
  const __m256i swap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,
                                        3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  const __m256i tenBits = _mm256_set1_epi32(0x3FF);
  size_t x = 0;
  // 16 pixels (64 bytes) a step.  u0 holds pixels 0..3 and 8..11, u1 pixels
  // 4..7 and 12..15, so the in-lane pack gives pixels 0..7 low and 8..15
  // high.  The values are at most 1023: the signed saturating pack keeps them.
  for (; x + 16 <= width; x += 16) {
    const uint8_t* s = stored + 4 * x;
    const __m256i u0 = _mm256_shuffle_epi8(loadLanes(s, s + 32), swap);
    const __m256i u1 = _mm256_shuffle_epi8(loadLanes(s + 16, s + 48), swap);
    const __m256i y = _mm256_packs_epi32(_mm256_srli_epi32(u0, 22), _mm256_srli_epi32(u1, 22));
    const __m256i cb = _mm256_packs_epi32(_mm256_and_si256(_mm256_srli_epi32(u0, 12), tenBits),
                                          _mm256_and_si256(_mm256_srli_epi32(u1, 12), tenBits));
    const __m256i cr = _mm256_packs_epi32(_mm256_and_si256(_mm256_srli_epi32(u0, 2), tenBits),
                                          _mm256_and_si256(_mm256_srli_epi32(u1, 2), tenBits));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(plane0 + 2 * x), y);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(plane1 + 2 * x), cb);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(plane2 + 2 * x), cr);
  }
  splitTenBitUnitsSsse3(stored + 4 * x, width - x, plane0 + 2 * x, plane1 + 2 * x, plane2 + 2 * x);
}

}  // namespace

const SplitPixelBytesFn splitPixelBytesAvx2 = &splitPixelBytes;
const SplitTenBitUnitsFn splitTenBitUnitsAvx2 = &splitTenBitUnits;

}  // namespace omfsrc

#else

namespace omfsrc {
const SplitPixelBytesFn splitPixelBytesAvx2 = nullptr;
const SplitTenBitUnitsFn splitTenBitUnitsAvx2 = nullptr;
}  // namespace omfsrc

#endif
