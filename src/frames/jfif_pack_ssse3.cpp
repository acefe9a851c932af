// SSSE3 form of the pixel-pair packing: one byte shuffle turns two pairs of
// decoded pixels (12 bytes of Y Cb Cr) into their 8 YUY2 bytes.
#include "frames/jfif_field_decoder.h"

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

}  // namespace

const PackPixelPairsFn packPixelPairsSsse3 = &packSsse3;

}  // namespace omfsrc

#else

namespace omfsrc {
const PackPixelPairsFn packPixelPairsSsse3 = nullptr;
}  // namespace omfsrc

#endif
