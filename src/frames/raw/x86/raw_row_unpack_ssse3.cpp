// SSSE3 forms of the raw row kernels: byte shuffles that gather each plane's
// bytes out of the interleaved stored pixels.
#include "frames/raw/raw_row_unpack.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace omfsrc {
namespace {

__attribute__((target("ssse3"))) __m128i splitMask(int k, int j) {
  alignas(16) int8_t lanes[16];
  for (int i = 0; i < 16; ++i) lanes[i] = splitPixelBytesLane(k, j, i);
  return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
}

// One plane's 16-byte runs: each block's lanes of that plane, merged.
__attribute__((target("ssse3"), always_inline)) inline __m128i gather(__m128i a, __m128i b, __m128i c, __m128i m0,
                                                              __m128i m1, __m128i m2) {
  return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, m0), _mm_shuffle_epi8(b, m1)),
                      _mm_shuffle_epi8(c, m2));
}

__attribute__((target("ssse3"))) void splitPixelBytes(const uint8_t* stored, size_t width,
                                                           uint8_t* plane0, uint8_t* plane1,
                                                           uint8_t* plane2) {
  // Written out per plane so that the nine masks stay in registers.
  const __m128i m00 = splitMask(0, 0), m01 = splitMask(0, 1), m02 = splitMask(0, 2);
  const __m128i m10 = splitMask(1, 0), m11 = splitMask(1, 1), m12 = splitMask(1, 2);
  const __m128i m20 = splitMask(2, 0), m21 = splitMask(2, 1), m22 = splitMask(2, 2);
  size_t x = 0;
  // 16 pixels a step: the three loads end exactly at the step's byte 48.
  for (; x + 16 <= width; x += 16) {
    const uint8_t* s = stored + 3 * x;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(plane0 + x), gather(a, b, c, m00, m01, m02));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(plane1 + x), gather(a, b, c, m10, m11, m12));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(plane2 + x), gather(a, b, c, m20, m21, m22));
  }
  splitPixelBytesScalar(stored + 3 * x, width - x, plane0 + x, plane1 + x, plane2 + x);
}

__attribute__((target("ssse3"))) void splitTenBitUnits(const uint8_t* stored, size_t width,
                                                            uint8_t* plane0, uint8_t* plane1,
                                                            uint8_t* plane2) {
  // Big-endian units to host order.
  const __m128i swap = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  const __m128i tenBits = _mm_set1_epi32(0x3FF);
  size_t x = 0;
  // 8 pixels a step: 32 bytes read, 16 written to each plane.  The values are
  // at most 1023, so the signed saturating pack keeps them as they are.
  for (; x + 8 <= width; x += 8) {
    const uint8_t* s = stored + 4 * x;
    const __m128i u0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), swap);
    const __m128i u1 =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16)), swap);
    const __m128i y = _mm_packs_epi32(_mm_srli_epi32(u0, 22), _mm_srli_epi32(u1, 22));
    const __m128i cb = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(u0, 12), tenBits),
                                       _mm_and_si128(_mm_srli_epi32(u1, 12), tenBits));
    const __m128i cr = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(u0, 2), tenBits),
                                       _mm_and_si128(_mm_srli_epi32(u1, 2), tenBits));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(plane0 + 2 * x), y);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(plane1 + 2 * x), cb);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(plane2 + 2 * x), cr);
  }
  splitTenBitUnitsScalar(stored + 4 * x, width - x, plane0 + 2 * x, plane1 + 2 * x, plane2 + 2 * x);
}

__attribute__((target("ssse3"))) void reorderPixelBytes(const uint8_t* stored, size_t width,
                                                             uint32_t inBytes, const int8_t* at,
                                                             uint32_t outBytes, uint8_t* out) {
  // P whole pixels a step, as many as fit 16 bytes both ways; below two a step
  // the shuffle does not pay.
  const uint32_t wider = inBytes > outBytes ? inBytes : outBytes;
  const size_t pixels = 16 / wider;
  size_t x = 0;
  if (pixels >= 2) {
    alignas(16) int8_t lanes[16];
    for (int i = 0; i < 16; ++i) lanes[i] = -1;
    for (size_t p = 0; p < pixels; ++p)
      for (uint32_t j = 0; j < outBytes; ++j)
        lanes[p * outBytes + j] = static_cast<int8_t>(p * inBytes + static_cast<uint32_t>(at[j]));
    const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
    // A step loads and stores 16 bytes but advances by P pixels; lanes past
    // P x outBytes hold zeros that the next step (or the scalar tail)
    // overwrites, so both blocks must stay inside the row.
    const size_t inEnd = width * inBytes, outEnd = width * outBytes;
    for (; x * inBytes + 16 <= inEnd && x * outBytes + 16 <= outEnd; x += pixels) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stored + x * inBytes));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * outBytes), _mm_shuffle_epi8(v, m));
    }
  }
  reorderPixelBytesScalar(stored + x * inBytes, width - x, inBytes, at, outBytes, out + x * outBytes);
}

}  // namespace

const SplitPixelBytesFn splitPixelBytesSsse3 = &splitPixelBytes;
const SplitTenBitUnitsFn splitTenBitUnitsSsse3 = &splitTenBitUnits;
const ReorderPixelBytesFn reorderPixelBytesSsse3 = &reorderPixelBytes;

}  // namespace omfsrc

#else

namespace omfsrc {
const SplitPixelBytesFn splitPixelBytesSsse3 = nullptr;
const SplitTenBitUnitsFn splitTenBitUnitsSsse3 = nullptr;
const ReorderPixelBytesFn reorderPixelBytesSsse3 = nullptr;
}  // namespace omfsrc

#endif
