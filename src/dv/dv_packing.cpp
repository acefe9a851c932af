/*
 * Moves decoded DV blocks into the planar working picture and packs that picture into YUY2. The
 * store functions copy one macroblock's six 8x8 blocks into the luma and colour planes in the
 * 4:2:0 or 4:1:1 layout. The pack entry points then turn the whole picture into YUY2 rows,
 * bringing colour up to one sample per pixel pair. Each entry point runs its SSE2 form on x86-64
 * unless cpuLevel() reports Scalar, and its scalar form otherwise; both forms round averages the
 * same way and give the same bytes.
 */
#include "dv/dv_packing.h"

#include "platform/cpu/cpu.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace omfsrc::dv {
namespace {

// Plane strides of the working picture: 720 luma bytes a row, 360 for 4:2:0 colour, and 180 for
// every 4:1:1 colour store.
constexpr std::ptrdiff_t kLumaStride = 720;
constexpr std::ptrdiff_t kChroma625Stride = 360;
constexpr std::ptrdiff_t kChroma525Stride = 180;

inline void storeBlock(const DctBlock& b, std::uint8_t* dst, std::ptrdiff_t stride) {
#if defined(__x86_64__)
  // Low 8 bits of each value: mask, then the unsigned pack cannot saturate.
  const __m128i low = _mm_set1_epi16(0x00FF);
  // DctBlock's 32-byte alignment keeps each 16-byte row aligned, as _mm_load_si128 needs.
  const __m128i* src = reinterpret_cast<const __m128i*>(b.v);
  for (int r = 0; r < 8; r += 2) {
    // Row r goes in the low 8 bytes and row r + 1 in the high 8 bytes. The mask makes both paths
    // keep only the low byte, so out-of-range values wrap alike: 256 stores 0 and -1 stores 255.
    const __m128i rows = _mm_packus_epi16(_mm_and_si128(_mm_load_si128(src + r), low),
                                          _mm_and_si128(_mm_load_si128(src + r + 1), low));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + r * stride), rows);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (r + 1) * stride), _mm_unpackhi_epi64(rows, rows));
  }
#else
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) dst[r * stride + c] = static_cast<std::uint8_t>(b.v[8 * r + c]);
#endif
}

// Rounds halves up, exactly as SSE2's pavgb does, which keeps the scalar and vector packers in
// agreement.
inline std::uint8_t avg(std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>((a + b + 1) >> 1); }

// One 4:1:1 group of four pixels (8 YUY2 bytes): the second pixel pair's colour
// is interpolated towards the next group (the last group repeats its own
// sample, jn == j).  Shared by the scalar packer and the SIMD packer's tail.
inline void packGroup411(const std::uint8_t* yl, const std::uint8_t* ul, const std::uint8_t* vl, int j, int jn,
                         std::uint8_t* o) {
  o[8 * j + 0] = yl[4 * j];
  o[8 * j + 1] = ul[j];
  o[8 * j + 2] = yl[4 * j + 1];
  o[8 * j + 3] = vl[j];
  o[8 * j + 4] = yl[4 * j + 2];
  // The second pixel pair sits between samples j and jn: U[j] = 100 and U[jn] = 103 give (100 +
  // 103 + 1) >> 1 = 102.
  o[8 * j + 5] = avg(ul[j], ul[jn]);
  o[8 * j + 6] = yl[4 * j + 3];
  o[8 * j + 7] = avg(vl[j], vl[jn]);
}

// Plane lines (relative to field f) giving U and V of field line m, per the
// siting: V rows on the field's even lines, U rows on its odd lines. A pair
// of equal lines means "take it straight".
struct ColourLines {
  int u0, u1, v0, v1;
};
inline ColourLines colourLines420(int m, int f, int fieldLines) {
  // The field's first line takes row f straight, because the general case would read row 2 x (0 -
  // 1) + f, which lies before the plane.
  if (m == 0) return {f, f, f, f};
  // The field's last line takes its nearest row, m - 1 + f, because for odd m the general case
  // would read past the plane's fieldLines rows. Example: with 576 lines, m = 287 reads row 286 +
  // f of 288.
  if (m == fieldLines - 1) return {m - 1 + f, m - 1 + f, m - 1 + f, m - 1 + f};
  const int q = m / 2;
  // For even m, V comes straight from row 2q + f and U is averaged over rows 2(q - 1) + f and 2q +
  // f; odd m swaps the roles and averages V towards row 2(q + 1) + f. Example: m = 3, f = 1 gives
  // U row 3 and V rows 3 and 5.
  if (m % 2 == 0) return {2 * (q - 1) + f, 2 * q + f, 2 * q + f, 2 * q + f};
  return {2 * q + f, 2 * q + f, 2 * q + f, 2 * (q + 1) + f};
}

}  // namespace

// Four luma blocks form a 2 x 2 square of 16 x 16, then V comes from block 4 and U from block 5,
// each 8 x 8 at the 4:2:0 stride.
void storeMacroblock420(const DctBlock* blocks, std::uint8_t* luma, std::uint8_t* v, std::uint8_t* u) {
  storeBlock(blocks[0], luma, kLumaStride);
  storeBlock(blocks[1], luma + 8, kLumaStride);
  storeBlock(blocks[2], luma + 8 * kLumaStride, kLumaStride);
  storeBlock(blocks[3], luma + 8 * kLumaStride + 8, kLumaStride);
  storeBlock(blocks[4], v, kChroma625Stride);
  storeBlock(blocks[5], u, kChroma625Stride);
}

void storeMacroblock411(const DctBlock* blocks, std::uint8_t* luma, std::uint8_t* v, std::uint8_t* u) {
  // Block k covers luma columns 8k to 8k + 7 of a 32 x 8 macroblock; colour is one 8 x 8 block
  // each, a quarter of the luma width.
  for (int k = 0; k < 4; ++k) storeBlock(blocks[k], luma + 8 * k, kLumaStride);
  storeBlock(blocks[4], v, kChroma525Stride);
  storeBlock(blocks[5], u, kChroma525Stride);
}

void storeEdgeMacroblock411(const DctBlock* blocks, std::uint8_t* luma, std::uint8_t* v, std::uint8_t* u) {
  storeBlock(blocks[0], luma, kLumaStride);
  storeBlock(blocks[1], luma + 8, kLumaStride);
  storeBlock(blocks[2], luma + 8 * kLumaStride, kLumaStride);
  storeBlock(blocks[3], luma + 8 * kLumaStride + 8, kLumaStride);
  // The colour here is 4 wide and 16 tall: columns 0-3 of each colour block fill rows 0-7, and
  // columns 4-7 fill rows 8-15, keeping the low byte as storeBlock does.
  for (int k = 0; k < 8; ++k)
    for (int c = 0; c < 4; ++c) {
      v[k * kChroma525Stride + c] = static_cast<std::uint8_t>(blocks[4].v[8 * k + c]);
      u[k * kChroma525Stride + c] = static_cast<std::uint8_t>(blocks[5].v[8 * k + c]);
      v[(k + 8) * kChroma525Stride + c] = static_cast<std::uint8_t>(blocks[4].v[8 * k + 4 + c]);
      u[(k + 8) * kChroma525Stride + c] = static_cast<std::uint8_t>(blocks[5].v[8 * k + 4 + c]);
    }
}

void packPlanar420ToYuy2Scalar(const std::uint8_t* y, std::ptrdiff_t yStride, const std::uint8_t* u,
                               std::ptrdiff_t uStride, const std::uint8_t* v, std::ptrdiff_t vStride, std::uint8_t* out,
                               std::ptrdiff_t pitch, int width, int height) {
  // Output line n is line n / 2 of field n % 2, and colour rows are picked within that same field.
  const int fieldLines = height / 2;
  for (int n = 0; n < height; ++n) {
    const ColourLines cl = colourLines420(n / 2, n % 2, fieldLines);
    const std::uint8_t* yl = y + n * yStride;
    const std::uint8_t *ua = u + cl.u0 * uStride, *ub = u + cl.u1 * uStride;
    const std::uint8_t *va = v + cl.v0 * vStride, *vb = v + cl.v1 * vStride;
    std::uint8_t* o = out + n * pitch;
    for (int i = 0; i < width / 2; ++i) {
      o[4 * i + 0] = yl[2 * i];
      o[4 * i + 1] = avg(ua[i], ub[i]);
      o[4 * i + 2] = yl[2 * i + 1];
      o[4 * i + 3] = avg(va[i], vb[i]);
    }
  }
}

void packPlanar411ToYuy2Scalar(const std::uint8_t* y, std::ptrdiff_t yStride, const std::uint8_t* u,
                               std::ptrdiff_t uStride, const std::uint8_t* v, std::ptrdiff_t vStride, std::uint8_t* out,
                               std::ptrdiff_t pitch, int width, int height) {
  const int groups = width / 4;
  for (int n = 0; n < height; ++n) {
    const std::uint8_t* yl = y + n * yStride;
    const std::uint8_t* ul = u + n * uStride;
    const std::uint8_t* vl = v + n * vStride;
    std::uint8_t* o = out + n * pitch;
    for (int j = 0; j < groups; ++j) {
      const int jn = j + 1 < groups ? j + 1 : j;  // the last group repeats its own sample
      packGroup411(yl, ul, vl, j, jn, o);
    }
  }
}

#if defined(__x86_64__)
namespace {

// 32 pixels: 32 luma, 16 U, 16 V -> 64 output bytes.
inline void interleave32(const std::uint8_t* yl, __m128i u, __m128i v, std::uint8_t* o) {
  const __m128i y0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(yl));
  const __m128i y1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(yl + 16));
  // uvLo holds U0 V0 through U7 V7 and uvHi the rest; unpacking luma with them gives YUY2's Y U Y
  // V order.
  const __m128i uvLo = _mm_unpacklo_epi8(u, v), uvHi = _mm_unpackhi_epi8(u, v);
  __m128i* d = reinterpret_cast<__m128i*>(o);
  _mm_storeu_si128(d + 0, _mm_unpacklo_epi8(y0, uvLo));
  _mm_storeu_si128(d + 1, _mm_unpackhi_epi8(y0, uvLo));
  _mm_storeu_si128(d + 2, _mm_unpacklo_epi8(y1, uvHi));
  _mm_storeu_si128(d + 3, _mm_unpackhi_epi8(y1, uvHi));
}

inline __m128i load16(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

void pack420Sse2(const std::uint8_t* y, std::ptrdiff_t yStride, const std::uint8_t* u, std::ptrdiff_t uStride,
                 const std::uint8_t* v, std::ptrdiff_t vStride, std::uint8_t* out, std::ptrdiff_t pitch, int width,
                 int height) {
  const int fieldLines = height / 2;
  const int pairs = width / 2;
  // Each vector step takes 16 pairs (32 pixels), and the rest go to the scalar tail. Example:
  // width 720 has 360 pairs, 352 of them by vector and 8 in the tail.
  const int vecPairs = pairs & ~15;
  for (int n = 0; n < height; ++n) {
    const ColourLines cl = colourLines420(n / 2, n % 2, fieldLines);
    const std::uint8_t* yl = y + n * yStride;
    const std::uint8_t *ua = u + cl.u0 * uStride, *ub = u + cl.u1 * uStride;
    const std::uint8_t *va = v + cl.v0 * vStride, *vb = v + cl.v1 * vStride;
    std::uint8_t* o = out + n * pitch;
    int i = 0;
    for (; i < vecPairs; i += 16)  // pavgb is (a + b + 1) >> 1, and avg(a, a) = a
      interleave32(yl + 2 * i, _mm_avg_epu8(load16(ua + i), load16(ub + i)),
                   _mm_avg_epu8(load16(va + i), load16(vb + i)), o + 4 * i);
    for (; i < pairs; ++i) {
      o[4 * i + 0] = yl[2 * i];
      o[4 * i + 1] = avg(ua[i], ub[i]);
      o[4 * i + 2] = yl[2 * i + 1];
      o[4 * i + 3] = avg(va[i], vb[i]);
    }
  }
}

void pack411Sse2(const std::uint8_t* y, std::ptrdiff_t yStride, const std::uint8_t* u, std::ptrdiff_t uStride,
                 const std::uint8_t* v, std::ptrdiff_t vStride, std::uint8_t* out, std::ptrdiff_t pitch, int width,
                 int height) {
  const int groups = width / 4;
  // Vector steps of 8 groups read 9 colour samples, so the last group (which
  // has no right neighbour) is always left to the scalar tail.
  const int vecGroups = (groups - 1) & ~7;
  // Example: width 720 has 180 groups and vecGroups (180 - 1) & ~7 = 176. The last vector step, at
  // j = 168, reads colour up to sample 176, and groups 176 to 179 run in the scalar tail.
  for (int n = 0; n < height; ++n) {
    const std::uint8_t* yl = y + n * yStride;
    const std::uint8_t* ul = u + n * uStride;
    const std::uint8_t* vl = v + n * vStride;
    std::uint8_t* o = out + n * pitch;
    int j = 0;
    for (; j < vecGroups; j += 8) {
      // 8 colour samples and their right neighbours; loads of 8 bytes stay inside the line.
      const __m128i u0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ul + j));
      const __m128i u1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ul + j + 1));
      const __m128i v0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(vl + j));
      const __m128i v1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(vl + j + 1));
      const __m128i uu = _mm_unpacklo_epi8(u0, _mm_avg_epu8(u0, u1));  // U[j], U'[j], ...
      const __m128i vv = _mm_unpacklo_epi8(v0, _mm_avg_epu8(v0, v1));
      // uu and vv give each group's two pixel pairs their colour, straight and then averaged as
      // packGroup411 does, so 8 groups fill 32 pixels.
      interleave32(yl + 4 * j, uu, vv, o + 8 * j);
    }
    for (; j < groups; ++j) {
      const int jn = j + 1 < groups ? j + 1 : j;
      packGroup411(yl, ul, vl, j, jn, o);
    }
  }
}

}  // namespace
#endif

void packPlanar420ToYuy2(const std::uint8_t* y, std::ptrdiff_t yStride, const std::uint8_t* u, std::ptrdiff_t uStride,
                         const std::uint8_t* v, std::ptrdiff_t vStride, std::uint8_t* out, std::ptrdiff_t pitch,
                         int width, int height) {
#if defined(__x86_64__)
  // Any level above Scalar takes the SSE2 path; builds for other targets always use the scalar
  // form.
  if (cpu::cpuLevel() != cpu::CpuLevel::Scalar)
    return pack420Sse2(y, yStride, u, uStride, v, vStride, out, pitch, width, height);
#endif
  packPlanar420ToYuy2Scalar(y, yStride, u, uStride, v, vStride, out, pitch, width, height);
}

void packPlanar411ToYuy2(const std::uint8_t* y, std::ptrdiff_t yStride, const std::uint8_t* u, std::ptrdiff_t uStride,
                         const std::uint8_t* v, std::ptrdiff_t vStride, std::uint8_t* out, std::ptrdiff_t pitch,
                         int width, int height) {
#if defined(__x86_64__)
  if (cpu::cpuLevel() != cpu::CpuLevel::Scalar)
    return pack411Sse2(y, yStride, u, uStride, v, vStride, out, pitch, width, height);
#endif
  packPlanar411ToYuy2Scalar(y, yStride, u, uStride, v, vStride, out, pitch, width, height);
}

}  // namespace omfsrc::dv
