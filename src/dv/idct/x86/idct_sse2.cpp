// SSE2 inverse DCTs: one row per register in the row pass (pmaddwd on the
// operand pairs), all eight columns at once in the column pass.
#include "dv/idct/idct.h"
#include "dv/idct/x86/idct_x86_common.h"

namespace omfsrc::dv {

void idct8x8Sse2(DctBlock& block) {
  const auto& rc = rowConstants()[0];
  __m128i r[8];
  loadRows(block, r);
  for (int i = 0; i < 8; ++i) r[i] = rowPassSse2(r[i], rc[i]);
  column88Sse2(r);
  storeRows(block, r);
}

void idct248Sse2(const DctBlock& src, DctBlock& dst) {
  const auto& rc = rowConstants()[1];
  __m128i r[8];
  loadRows(src, r);
  for (int i = 0; i < 8; ++i) r[i] = rowPassSse2(r[i], rc[i]);
  column248Sse2(r);
  storeRows(dst, r);
}

}  // namespace omfsrc::dv
