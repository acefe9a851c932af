// SSSE3 forms of the raw row kernels: byte shuffles that gather each plane's
// bytes out of the interleaved stored pixels.
#include "frames/raw_row_unpack.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <array>

namespace omfsrc {
namespace {

// Shuffle masks of the 8-bit split, indexed [plane k][load j][lane i]: lane i
// of plane k is stored byte 3i + k of the 48 bytes of 16 pixels, which lies in
// load j (bytes 16j..16j+15) for exactly one j; the other loads clear it (-1).
constexpr std::array<std::array<std::array<int8_t, 16>, 3>, 3> splitMasks() {
  std::array<std::array<std::array<int8_t, 16>, 3>, 3> m{};
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 16; ++i) {
        const int at = 3 * i + k - 16 * j;
        m[k][j][i] = static_cast<int8_t>(at >= 0 && at < 16 ? at : -1);
      }
  return m;
}
constexpr auto kSplitMasks = splitMasks();

__attribute__((target("ssse3"))) __m128i mask(const std::array<int8_t, 16>& m) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(m.data()));
}

__attribute__((target("ssse3"))) void splitPixelBytesSsse3(const uint8_t* stored, size_t width,
                                                           uint8_t* plane0, uint8_t* plane1,
                                                           uint8_t* plane2) {
  uint8_t* const planes[3] = {plane0, plane1, plane2};
  __m128i m[3][3];
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j) m[k][j] = mask(kSplitMasks[k][j]);
  size_t x = 0;
  // 16 pixels a step: the three loads end exactly at the step's byte 48.
  for (; x + 16 <= width; x += 16) {
    const uint8_t* s = stored + 3 * x;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
    for (int k = 0; k < 3; ++k) {
      const __m128i v = _mm_or_si128(
          _mm_or_si128(_mm_shuffle_epi8(a, m[k][0]), _mm_shuffle_epi8(b, m[k][1])),
          _mm_shuffle_epi8(c, m[k][2]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[k] + x), v);
    }
  }
  splitPixelBytesScalar(stored + 3 * x, width - x, plane0 + x, plane1 + x, plane2 + x);
}

__attribute__((target("ssse3"))) void splitTenBitUnitsSsse3(const uint8_t* stored, size_t width,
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

__attribute__((target("ssse3"))) void reorderPixelBytesSsse3(const uint8_t* stored, size_t width,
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

const RawRowKernels kRawRowKernelsSsse3 = {&splitPixelBytesSsse3, &splitTenBitUnitsSsse3,
                                           &reorderPixelBytesSsse3};

}  // namespace omfsrc

#else

namespace omfsrc {
const RawRowKernels kRawRowKernelsSsse3 = {nullptr, nullptr, nullptr};
}  // namespace omfsrc

#endif
