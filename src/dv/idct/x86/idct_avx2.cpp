// AVX2 inverse DCTs: the row pass takes two rows per 256-bit register (every
// step stays inside its 128-bit lane); the column pass is the SSE2 one.
#include <immintrin.h>

#include "dv/idct/idct.h"
#include "dv/idct/x86/idct_x86_common.h"

namespace omfsrc::dv {
namespace {

// Two rows' constants side by side, for one 256-bit register holding rows 2i and 2i+1: the low
// 128-bit lane uses row 2i's, the high lane row 2i+1's. alignas(32) serves the aligned loads in
// rowPairPass.
struct alignas(32) RowPairConstants {
  std::int16_t c[4][16];  // c04, c26, c15, c37 for row 2i (low lane) and row 2i+1 (high lane)
  std::int32_t round[8];
};

// Built once, on first use, from rowConstants(), as [mode 0 = 8x8, 1 = 2-4-8][row pair 0..3].
// Group g takes elements 0-7 from row a and 8-15 from row b. The rounding constants split the same
// way, into round[0..3] and round[4..7].
const std::array<std::array<RowPairConstants, 4>, 2>& rowPairConstants() {
  static const std::array<std::array<RowPairConstants, 4>, 2> table = [] {
    std::array<std::array<RowPairConstants, 4>, 2> t{};
    for (int mode = 0; mode < 2; ++mode) {
      for (int i = 0; i < 4; ++i) {
        const RowConstants& a = rowConstants()[mode][2 * i];
        const RowConstants& b = rowConstants()[mode][2 * i + 1];
        const std::int16_t* sa[4] = {a.c04, a.c26, a.c15, a.c37};
        const std::int16_t* sb[4] = {b.c04, b.c26, b.c15, b.c37};
        for (int g = 0; g < 4; ++g)
          for (int j = 0; j < 8; ++j) {
            t[mode][i].c[g][j] = sa[g][j];
            t[mode][i].c[g][8 + j] = sb[g][j];
          }
        for (int j = 0; j < 4; ++j) {
          t[mode][i].round[j] = a.round[j];
          t[mode][i].round[4 + j] = b.round[j];
        }
      }
    }
    return t;
  }();
  return table;
}

// Same steps as rowPassSse2. The AVX2 unpacks and shuffles act within each 128-bit lane, so each
// half computes its own row. packs_epi32 saturates to int16, as sat does in the scalar rowPass.
inline __m256i rowPairPass(__m256i x, const RowPairConstants& c) {
  const __m256i hi = _mm256_unpackhi_epi64(x, x);
  const __m256i pairs = _mm256_unpacklo_epi16(x, hi);
  const __m256i p04 = _mm256_shuffle_epi32(pairs, 0x00);
  const __m256i p15 = _mm256_shuffle_epi32(pairs, 0x55);
  const __m256i p26 = _mm256_shuffle_epi32(pairs, 0xAA);
  const __m256i p37 = _mm256_shuffle_epi32(pairs, 0xFF);
  const __m256i* cv = reinterpret_cast<const __m256i*>(c.c);
  __m256i a = _mm256_add_epi32(_mm256_madd_epi16(p04, _mm256_load_si256(cv + 0)),
                               _mm256_madd_epi16(p26, _mm256_load_si256(cv + 1)));
  a = _mm256_add_epi32(a, _mm256_load_si256(reinterpret_cast<const __m256i*>(c.round)));
  const __m256i b = _mm256_add_epi32(_mm256_madd_epi16(p15, _mm256_load_si256(cv + 2)),
                                     _mm256_madd_epi16(p37, _mm256_load_si256(cv + 3)));
  const __m256i lo = _mm256_srai_epi32(_mm256_add_epi32(a, b), 11);
  // Shuffle 0x1B reverses the four a - b sums in each lane, so a3 - b3 comes first and the lane
  // packs to y4..y7 after y0..y3.
  const __m256i rev = _mm256_srai_epi32(_mm256_shuffle_epi32(_mm256_sub_epi32(a, b), 0x1B), 11);
  return _mm256_packs_epi32(lo, rev);
}

// Each 32-byte aligned load takes rows 2i and 2i+1, so src.v must start on a 32-byte boundary. The
// result is split into one 128-bit register per row, which lets the SSE2 column passes run
// unchanged.
inline void rowPassAvx2(const DctBlock& src, __m128i r[8], int mode) {
  const auto& rc = rowPairConstants()[mode];
  const __m256i* p = reinterpret_cast<const __m256i*>(src.v);
  for (int i = 0; i < 4; ++i) {
    const __m256i y = rowPairPass(_mm256_load_si256(p + i), rc[i]);
    r[2 * i] = _mm256_castsi256_si128(y);
    r[2 * i + 1] = _mm256_extracti128_si256(y, 1);
  }
}

}  // namespace

void idct8x8Avx2(DctBlock& block) {
  __m128i r[8];
  rowPassAvx2(block, r, 0);
  column88Sse2(r);
  storeRows(block, r);
}

void idct248Avx2(const DctBlock& src, DctBlock& dst) {
  __m128i r[8];
  rowPassAvx2(src, r, 1);
  column248Sse2(r);
  storeRows(dst, r);
}

}  // namespace omfsrc::dv
