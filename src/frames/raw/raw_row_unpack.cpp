// Scalar references of the raw row kernels and the choice between them and
// the SIMD forms.
#include "frames/raw/raw_row_unpack.h"

#include <cstring>

#include "platform/cpu/cpu.h"

namespace omfsrc {
namespace {

// Stores the low 16 bits of v as a little-endian word at word index i, whatever the host byte
// order; higher bits are dropped, which is harmless because callers pass at most 10 bits.
void putWord(uint8_t* p, size_t i, uint32_t v) {
  p[2 * i] = static_cast<uint8_t>(v);
  p[2 * i + 1] = static_cast<uint8_t>(v >> 8);
}

// outBytes is a template argument so that the per-pixel loop has no branch on it.
template <uint32_t kOut>
void reorderAs(const uint8_t* s, size_t width, uint32_t inBytes, const int8_t* at, uint8_t* d) {
  // at[3] is read only when four bytes go out, so a three-byte output needs only at[0..2].
  const uint32_t a0 = static_cast<uint32_t>(at[0]), a1 = static_cast<uint32_t>(at[1]),
                 a2 = static_cast<uint32_t>(at[2]), a3 = kOut == 4 ? static_cast<uint32_t>(at[3]) : 0;
  for (size_t x = 0; x < width; ++x, s += inBytes, d += kOut) {
    d[0] = s[a0];
    d[1] = s[a1];
    d[2] = s[a2];
    if constexpr (kOut == 4) d[3] = s[a3];
  }
}

}  // namespace

void splitPixelBytesScalar(const uint8_t* stored, size_t width, uint8_t* plane0, uint8_t* plane1,
                           uint8_t* plane2) {
  const uint8_t* s = stored;
  for (size_t x = 0; x < width; ++x, s += 3) {
    plane0[x] = s[0];
    plane1[x] = s[1];
    plane2[x] = s[2];
  }
}

void splitTenBitUnitsScalar(const uint8_t* stored, size_t width, uint8_t* plane0, uint8_t* plane1,
                            uint8_t* plane2) {
  const uint8_t* s = stored;
  for (size_t x = 0; x < width; ++x, s += 4) {
    // Assembles the big-endian unit; for example, bytes FF C0 00 00 give u = 0xFFC00000, so plane0
    // gets 0x3FF and planes 1 and 2 get 0.
    const uint32_t u = uint32_t{s[0]} << 24 | uint32_t{s[1]} << 16 | uint32_t{s[2]} << 8 | s[3];
    putWord(plane0, x, u >> 22);
    putWord(plane1, x, (u >> 12) & 0x3FF);
    putWord(plane2, x, (u >> 2) & 0x3FF);
  }
}

void reorderPixelBytesScalar(const uint8_t* stored, size_t width, uint32_t inBytes, const int8_t* at,
                             uint32_t outBytes, uint8_t* out) {
  // Any outBytes other than 4 is handled as 3.
  if (outBytes == 4) reorderAs<4>(stored, width, inBytes, at, out);
  else reorderAs<3>(stored, width, inBytes, at, out);
}

RawRowKernels rawRowKernels(RawRowLevel level) {
  const RawRowKernels scalar = {&splitPixelBytesScalar, &splitTenBitUnitsScalar,
                                &reorderPixelBytesScalar};
  // Testing one pointer covers the whole set, because the x86 files define their pointers under
  // the same condition. The AVX2 level reuses the SSSE3 reorder.
  if (level == RawRowLevel::Avx2 && splitPixelBytesAvx2 != nullptr)
    return {splitPixelBytesAvx2, splitTenBitUnitsAvx2, reorderPixelBytesSsse3};
  // An AVX2 request also lands here when the AVX2 forms are null.
  if (level != RawRowLevel::Scalar && splitPixelBytesSsse3 != nullptr)
    return {splitPixelBytesSsse3, splitTenBitUnitsSsse3, reorderPixelBytesSsse3};
  return scalar;
}

RawRowLevel selectedRawRowLevel() {
  const cpu::CpuLevel level = cpu::cpuLevel();
  // The AVX2 level implies SSSE3 support, so ssse3Usable is not consulted.
  if (level == cpu::CpuLevel::Avx2) return RawRowLevel::Avx2;  // AVX2 processors have SSSE3
  if (cpu::ssse3Usable()) return RawRowLevel::Ssse3;
  return RawRowLevel::Scalar;
}

}  // namespace omfsrc
