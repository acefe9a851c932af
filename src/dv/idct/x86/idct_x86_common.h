// Pieces shared by the SSE2 and AVX2 inverse DCTs. Included by one .cpp per
// instruction set; everything has internal linkage so each file gets code for
// its own target flags.
#pragma once

#include <emmintrin.h>

#include <array>
#include <cstdint>

#include "dv/dct_block.h"
#include "dv/dv_tables.h"

namespace omfsrc::dv {
namespace {

// Row pass constants for one row, ordered for pmaddwd against the operand
// pairs (x0,x4) (x2,x6) (x1,x5) (x3,x7), each pair repeated in all four lanes.
// Lane i of the even products gives a_i, of the odd products b_i.
struct alignas(16) RowConstants {
  std::int16_t c04[8];  // (K4, K4), (K4,-K4), (K4,-K4), (K4, K4)
  std::int16_t c26[8];  // (K2, K6), (K6,-K2), (-K6, K2), (-K2,-K6)
  std::int16_t c15[8];  // (K1, K5), (K3,-K1), (K5, K7), (K7, K3)
  std::int16_t c37[8];  // (K3, K7), (-K7,-K5), (-K1, K3), (-K5,-K1)
  std::int32_t round[4];
};

constexpr RowConstants makeRowConstants(const std::array<std::int16_t, 8>& k, std::int32_t r) {
  const std::int16_t k1 = k[1], k2 = k[2], k3 = k[3], k4 = k[4], k5 = k[5], k6 = k[6], k7 = k[7];
  auto n = [](std::int16_t v) { return static_cast<std::int16_t>(-v); };
  return RowConstants{
      {k4, k4, k4, n(k4), k4, n(k4), k4, k4},
      {k2, k6, k6, n(k2), n(k6), k2, n(k2), n(k6)},
      {k1, k5, k3, n(k1), k5, k7, k7, k3},
      {k3, k7, n(k7), n(k5), n(k1), k3, n(k5), n(k1)},
      {r, r, r, r},
  };
}

// [mode 0 = 8x8, 1 = 2-4-8][row]
inline const std::array<std::array<RowConstants, 8>, 2>& rowConstants() {
  static const std::array<std::array<RowConstants, 8>, 2> table = [] {
    std::array<std::array<RowConstants, 8>, 2> t{};
    for (int r = 0; r < 8; ++r) {
      t[0][r] = makeRowConstants(idctRowSets[idctRowSet88[r]], idctRowRound88[r]);
      t[1][r] = makeRowConstants(idctRowSets[idctRowSet248[r]], idctRowRound248[r]);
    }
    return t;
  }();
  return table;
}

inline __m128i rowPassSse2(__m128i x, const RowConstants& c) {
  const __m128i hi = _mm_unpackhi_epi64(x, x);
  const __m128i pairs = _mm_unpacklo_epi16(x, hi);  // (x0,x4)(x1,x5)(x2,x6)(x3,x7)
  const __m128i p04 = _mm_shuffle_epi32(pairs, 0x00);
  const __m128i p15 = _mm_shuffle_epi32(pairs, 0x55);
  const __m128i p26 = _mm_shuffle_epi32(pairs, 0xAA);
  const __m128i p37 = _mm_shuffle_epi32(pairs, 0xFF);
  const __m128i* cv = reinterpret_cast<const __m128i*>(&c);
  __m128i a = _mm_add_epi32(_mm_madd_epi16(p04, _mm_load_si128(cv + 0)), _mm_madd_epi16(p26, _mm_load_si128(cv + 1)));
  a = _mm_add_epi32(a, _mm_load_si128(cv + 4));
  const __m128i b = _mm_add_epi32(_mm_madd_epi16(p15, _mm_load_si128(cv + 2)), _mm_madd_epi16(p37, _mm_load_si128(cv + 3)));
  const __m128i lo = _mm_srai_epi32(_mm_add_epi32(a, b), 11);                            // y0 y1 y2 y3
  const __m128i rev = _mm_srai_epi32(_mm_shuffle_epi32(_mm_sub_epi32(a, b), 0x1B), 11);  // y4 y5 y6 y7
  return _mm_packs_epi32(lo, rev);
}

// 8x8 column pass on all eight columns at once; r[i] is row i.
inline void column88Sse2(__m128i r[8]) {
  const __m128i t1 = _mm_set1_epi16(kT1), t2 = _mm_set1_epi16(kT2);
  const __m128i t3 = _mm_set1_epi16(kT3Minus65536), h = _mm_set1_epi16(kH);
  const __m128i x0 = r[0], x1 = r[1], x2 = r[2], x3 = r[3], x4 = r[4], x5 = r[5], x6 = r[6], x7 = r[7];
  const __m128i tp35 = _mm_adds_epi16(_mm_adds_epi16(_mm_mulhi_epi16(x5, t3), x3), x5);
  const __m128i tm35 = _mm_subs_epi16(_mm_adds_epi16(_mm_mulhi_epi16(x3, t3), x3), x5);
  const __m128i tp17 = _mm_adds_epi16(_mm_mulhi_epi16(x7, t1), x1);
  const __m128i tm17 = _mm_subs_epi16(_mm_mulhi_epi16(x1, t1), x7);
  const __m128i b0 = _mm_adds_epi16(tp17, tp35);
  const __m128i b3 = _mm_subs_epi16(tm17, tm35);
  const __m128i p = _mm_subs_epi16(tp17, tp35);
  const __m128i q = _mm_adds_epi16(tm17, tm35);
  __m128i b1 = _mm_mulhi_epi16(_mm_adds_epi16(p, q), h);
  b1 = _mm_adds_epi16(b1, b1);
  __m128i b2 = _mm_mulhi_epi16(_mm_subs_epi16(p, q), h);
  b2 = _mm_adds_epi16(b2, b2);
  const __m128i tm26 = _mm_subs_epi16(_mm_mulhi_epi16(x2, t2), x6);
  const __m128i tp26 = _mm_adds_epi16(_mm_mulhi_epi16(x6, t2), x2);
  const __m128i tp04 = _mm_adds_epi16(x0, x4);
  const __m128i tm04 = _mm_subs_epi16(x0, x4);
  const __m128i a0 = _mm_adds_epi16(tp04, tp26);
  const __m128i a3 = _mm_subs_epi16(tp04, tp26);
  const __m128i a1 = _mm_adds_epi16(tm04, tm26);
  const __m128i a2 = _mm_subs_epi16(tm04, tm26);
  r[0] = _mm_srai_epi16(_mm_adds_epi16(a0, b0), 6);
  r[7] = _mm_srai_epi16(_mm_subs_epi16(a0, b0), 6);
  r[1] = _mm_srai_epi16(_mm_adds_epi16(a1, b1), 6);
  r[6] = _mm_srai_epi16(_mm_subs_epi16(a1, b1), 6);
  r[2] = _mm_srai_epi16(_mm_adds_epi16(a2, b2), 6);
  r[5] = _mm_srai_epi16(_mm_subs_epi16(a2, b2), 6);
  r[3] = _mm_srai_epi16(_mm_adds_epi16(a3, b3), 6);
  r[4] = _mm_srai_epi16(_mm_subs_epi16(a3, b3), 6);
}

// 2-4-8 column pass: every add wraps.
inline void column248Sse2(__m128i r[8]) {
  const __m128i t2 = _mm_set1_epi16(kT2);
  __m128i s[4], d[4];
  for (int u = 0; u < 4; ++u) {
    s[u] = _mm_add_epi16(r[u], r[u + 4]);
    d[u] = _mm_sub_epi16(r[u], r[u + 4]);
  }
  auto half = [&](const __m128i v[4], int first) {
    const __m128i e0 = _mm_add_epi16(v[0], v[2]);
    const __m128i e1 = _mm_sub_epi16(v[0], v[2]);
    const __m128i o0 = _mm_add_epi16(v[1], _mm_mulhi_epi16(v[3], t2));
    const __m128i o1 = _mm_sub_epi16(_mm_mulhi_epi16(v[1], t2), v[3]);
    r[first + 0] = _mm_srai_epi16(_mm_add_epi16(e0, o0), 6);
    r[first + 2] = _mm_srai_epi16(_mm_add_epi16(e1, o1), 6);
    r[first + 4] = _mm_srai_epi16(_mm_sub_epi16(e1, o1), 6);
    r[first + 6] = _mm_srai_epi16(_mm_sub_epi16(e0, o0), 6);
  };
  half(s, 0);
  half(d, 1);
}

inline void loadRows(const DctBlock& b, __m128i r[8]) {
  const __m128i* p = reinterpret_cast<const __m128i*>(b.v);
  for (int i = 0; i < 8; ++i) r[i] = _mm_load_si128(p + i);
}
inline void storeRows(DctBlock& b, const __m128i r[8]) {
  __m128i* p = reinterpret_cast<__m128i*>(b.v);
  for (int i = 0; i < 8; ++i) _mm_store_si128(p + i, r[i]);
}

}  // namespace
}  // namespace omfsrc::dv
