// x86 forms of the pixel-pair packing: SSSE3 for decoded pixel rows (one byte
// shuffle turns two pairs, 12 bytes of Y Cb Cr, into their 8 YUY2 bytes), SSE2
// for the planes of raw output.
#include "frames/jpeg/jfif_field_decoder.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace omfsrc {
namespace {

__attribute__((target("ssse3"))) void packSsse3(const uint8_t* row, size_t pairs, uint8_t* out) {
  // Source bytes of a pair at offset 6k: Y0 Cb0 Cr0 Y1 Cb1 Cr1; output Y0 Cb0 Y1 Cr0.
  // Pairs 0 and 1 come from a load at 0, pairs 2 and 3 from a load at 8
  // (their bytes 12..23 at offsets 4..15); -1 lanes are cleared.
  const __m128i first = _mm_setr_epi8(0, 1, 3, 2, 6, 7, 9, 8, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i second = _mm_setr_epi8(4, 5, 7, 6, 10, 11, 13, 12, -1, -1, -1, -1, -1, -1, -1, -1);
  size_t k = 0;
  // Four pairs read 24 bytes (the loads end exactly at byte 24) and write 16.
  for (; k + 4 <= pairs; k += 4) {
    const uint8_t* p = row + 6 * k;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
    const __m128i packed = _mm_unpacklo_epi64(_mm_shuffle_epi8(a, first), _mm_shuffle_epi8(b, second));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * k), packed);
  }
  packPixelPairsScalar(row + 6 * k, pairs - k, out + 4 * k);
}

// Y Cb Cr planes to YUY2: Cb and Cr interleave into Cb Cr pairs, which then
// interleave with the luma bytes.  SSE2 only: every x86-64 processor has it.
__attribute__((target("sse2"))) void packPlanarSse2(const uint8_t* y, const uint8_t* cb,
                                                    const uint8_t* cr, size_t pairs, uint8_t* out) {
  size_t k = 0;
  // Sixteen pairs read 32 luma bytes and 16 of each chroma, and write 64.
  for (; k + 16 <= pairs; k += 16) {
    const __m128i y0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + 2 * k));
    const __m128i y1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + 2 * k + 16));
    const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + k));
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + k));
    const __m128i uvLow = _mm_unpacklo_epi8(u, v);    // pairs k .. k + 7
    const __m128i uvHigh = _mm_unpackhi_epi8(u, v);   // pairs k + 8 .. k + 15
    __m128i* o = reinterpret_cast<__m128i*>(out + 4 * k);
    _mm_storeu_si128(o, _mm_unpacklo_epi8(y0, uvLow));
    _mm_storeu_si128(o + 1, _mm_unpackhi_epi8(y0, uvLow));
    _mm_storeu_si128(o + 2, _mm_unpacklo_epi8(y1, uvHigh));
    _mm_storeu_si128(o + 3, _mm_unpackhi_epi8(y1, uvHigh));
  }
  packPlanarPairsScalar(y + 2 * k, cb + k, cr + k, pairs - k, out + 4 * k);
}

}  // namespace

const PackPixelPairsFn packPixelPairsSsse3 = &packSsse3;
const PackPlanarPairsFn packPlanarPairsSse2 = &packPlanarSse2;

}  // namespace omfsrc

#else

namespace omfsrc {
const PackPixelPairsFn packPixelPairsSsse3 = nullptr;
const PackPlanarPairsFn packPlanarPairsSse2 = nullptr;
}  // namespace omfsrc

#endif
