// Scalar reference of the DV inverse DCTs: the executable form of the
// arithmetic. Every add in the row pass wraps at 32 bits; the 8x8 column pass
// saturates after each 16-bit operation and the 2-4-8 column pass wraps, which
// is what the SIMD variants do with their saturating/wrapping instructions.
#include <algorithm>
#include <cstdint>

#include "dv/dv_tables.h"
#include "dv/idct/idct.h"

namespace omfsrc::dv {
namespace {

inline std::int16_t sat(std::int32_t a) {
  return static_cast<std::int16_t>(std::clamp<std::int32_t>(a, -32768, 32767));
}
inline std::int16_t wrap(std::int32_t a) { return static_cast<std::int16_t>(a); }  // modulo 2^16
// floor(a k / 65536): the high half of the signed 16x16 product.
inline std::int16_t mulhi(std::int16_t a, std::int16_t k) {
  return static_cast<std::int16_t>((static_cast<std::int32_t>(a) * k) >> 16);
}

void rowPass(const std::int16_t* in, std::int16_t* out, const std::array<std::int16_t, 8>& k,
             std::int32_t r) {
  // Products of two int16 values always fit int32 (no constant is -32768);
  // their sums may not, so they are added as uint32 (modulo 2^32).
  auto p = [](std::int16_t c, std::int16_t x) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(c) * x);
  };
  const std::int16_t x0 = in[0], x1 = in[1], x2 = in[2], x3 = in[3];
  const std::int16_t x4 = in[4], x5 = in[5], x6 = in[6], x7 = in[7];
  const std::int16_t k1 = k[1], k2 = k[2], k3 = k[3], k4 = k[4], k5 = k[5], k6 = k[6], k7 = k[7];
  const std::uint32_t ru = static_cast<std::uint32_t>(r);
  const std::uint32_t a0 = p(k4, x0) + p(k4, x4) + p(k2, x2) + p(k6, x6) + ru;
  const std::uint32_t a1 = p(k4, x0) - p(k4, x4) + p(k6, x2) - p(k2, x6) + ru;
  const std::uint32_t a2 = p(k4, x0) - p(k4, x4) - p(k6, x2) + p(k2, x6) + ru;
  const std::uint32_t a3 = p(k4, x0) + p(k4, x4) - p(k2, x2) - p(k6, x6) + ru;
  const std::uint32_t b0 = p(k1, x1) + p(k3, x3) + p(k5, x5) + p(k7, x7);
  const std::uint32_t b1 = p(k3, x1) - p(k7, x3) - p(k1, x5) - p(k5, x7);
  const std::uint32_t b2 = p(k5, x1) - p(k1, x3) + p(k7, x5) + p(k3, x7);
  const std::uint32_t b3 = p(k7, x1) - p(k5, x3) + p(k3, x5) - p(k1, x7);
  auto fin = [](std::uint32_t y) { return sat(static_cast<std::int32_t>(y) >> 11); };
  out[0] = fin(a0 + b0);
  out[1] = fin(a1 + b1);
  out[2] = fin(a2 + b2);
  out[3] = fin(a3 + b3);
  out[4] = fin(a3 - b3);
  out[5] = fin(a2 - b2);
  out[6] = fin(a1 - b1);
  out[7] = fin(a0 - b0);
}

void column88(std::int16_t* c) {  // c[8 * i] is row i of the column
  const std::int16_t x0 = c[0], x1 = c[8], x2 = c[16], x3 = c[24];
  const std::int16_t x4 = c[32], x5 = c[40], x6 = c[48], x7 = c[56];
  const std::int16_t tp35 = sat(sat(mulhi(x5, kT3Minus65536) + x3) + x5);
  const std::int16_t tm35 = sat(sat(mulhi(x3, kT3Minus65536) + x3) - x5);
  const std::int16_t tp17 = sat(mulhi(x7, kT1) + x1);
  const std::int16_t tm17 = sat(mulhi(x1, kT1) - x7);
  const std::int16_t b0 = sat(tp17 + tp35);
  const std::int16_t b3 = sat(tm17 - tm35);
  const std::int16_t p = sat(tp17 - tp35);
  const std::int16_t q = sat(tm17 + tm35);
  std::int16_t b1 = mulhi(sat(p + q), kH);
  b1 = sat(b1 + b1);
  std::int16_t b2 = mulhi(sat(p - q), kH);
  b2 = sat(b2 + b2);
  const std::int16_t tm26 = sat(mulhi(x2, kT2) - x6);
  const std::int16_t tp26 = sat(mulhi(x6, kT2) + x2);
  const std::int16_t tp04 = sat(x0 + x4);
  const std::int16_t tm04 = sat(x0 - x4);
  const std::int16_t a0 = sat(tp04 + tp26);
  const std::int16_t a3 = sat(tp04 - tp26);
  const std::int16_t a1 = sat(tm04 + tm26);
  const std::int16_t a2 = sat(tm04 - tm26);
  c[0] = static_cast<std::int16_t>(sat(a0 + b0) >> 6);
  c[56] = static_cast<std::int16_t>(sat(a0 - b0) >> 6);
  c[8] = static_cast<std::int16_t>(sat(a1 + b1) >> 6);
  c[48] = static_cast<std::int16_t>(sat(a1 - b1) >> 6);
  c[16] = static_cast<std::int16_t>(sat(a2 + b2) >> 6);
  c[40] = static_cast<std::int16_t>(sat(a2 - b2) >> 6);
  c[24] = static_cast<std::int16_t>(sat(a3 + b3) >> 6);
  c[32] = static_cast<std::int16_t>(sat(a3 - b3) >> 6);
}

// One 4-point butterfly over v0..v3, outputs in the order lines (0, 2, 4, 6) of its half.
void butterfly4(std::int16_t v0, std::int16_t v1, std::int16_t v2, std::int16_t v3, std::int16_t out[4]) {
  const std::int16_t e0 = wrap(v0 + v2);
  const std::int16_t e1 = wrap(v0 - v2);
  const std::int16_t o0 = wrap(v1 + mulhi(v3, kT2));
  const std::int16_t o1 = wrap(mulhi(v1, kT2) - v3);
  out[0] = static_cast<std::int16_t>(wrap(e0 + o0) >> 6);
  out[1] = static_cast<std::int16_t>(wrap(e1 + o1) >> 6);
  out[2] = static_cast<std::int16_t>(wrap(e1 - o1) >> 6);
  out[3] = static_cast<std::int16_t>(wrap(e0 - o0) >> 6);
}

void column248(std::int16_t* c) {
  std::int16_t s[4], d[4];
  for (int u = 0; u < 4; ++u) {
    s[u] = wrap(c[8 * u] + c[8 * (u + 4)]);
    d[u] = wrap(c[8 * u] - c[8 * (u + 4)]);
  }
  std::int16_t even[4], odd[4];
  butterfly4(s[0], s[1], s[2], s[3], even);
  butterfly4(d[0], d[1], d[2], d[3], odd);
  for (int z = 0; z < 4; ++z) {
    c[8 * (2 * z)] = even[z];
    c[8 * (2 * z + 1)] = odd[z];
  }
}

}  // namespace

void idct8x8Scalar(DctBlock& block) {
  for (int r = 0; r < 8; ++r)
    rowPass(block.v + 8 * r, block.v + 8 * r, idctRowSets[idctRowSet88[r]], idctRowRound88[r]);
  for (int c = 0; c < 8; ++c) column88(block.v + c);
}

void idct248Scalar(const DctBlock& src, DctBlock& dst) {
  for (int r = 0; r < 8; ++r)
    rowPass(src.v + 8 * r, dst.v + 8 * r, idctRowSets[idctRowSet248[r]], idctRowRound248[r]);
  for (int c = 0; c < 8; ++c) column248(dst.v + c);
}

}  // namespace omfsrc::dv
