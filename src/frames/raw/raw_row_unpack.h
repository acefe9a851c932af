// Row kernels of the raw picture source: the stored line of one served row
// turned into its native type.  Each kernel has a scalar reference that is
// always built and, on x86, SSSE3 and AVX2 forms that give the same bytes;
// the source picks one set per frame through selectRawRowKernels, which
// obeys the cpu level (OMFSRC_CPU=scalar forces the references).
//
// Every kernel reads only the `width` pixels of its stored line and writes
// only the `width` pixels of its output rows: a SIMD form reads and writes
// 16-byte blocks only while the whole block lies inside those ranges and
// finishes the row with the scalar reference.
#pragma once

#include <cstddef>
#include <cstdint>

namespace omfsrc {

// 8-bit 4:4:4, three bytes a pixel: byte k of each pixel goes to plane k.
using SplitPixelBytesFn = void (*)(const uint8_t* stored, size_t width, uint8_t* plane0,
                                   uint8_t* plane1, uint8_t* plane2);
// 10-bit 4:4:4 in one big-endian 32-bit unit a pixel: bits 31..22, 21..12 and
// 11..2 go to planes 0, 1, 2 as little-endian 16-bit words; bits 1..0 are
// padding.
using SplitTenBitUnitsFn = void (*)(const uint8_t* stored, size_t width, uint8_t* plane0,
                                    uint8_t* plane1, uint8_t* plane2);
// Whole-byte RGB(A): `inBytes` bytes a pixel (1..255), `outBytes` (3 or 4)
// out; output byte j of a pixel is its stored byte at[j] (0 <= at[j] < inBytes).
using ReorderPixelBytesFn = void (*)(const uint8_t* stored, size_t width, uint32_t inBytes,
                                     const int8_t* at, uint32_t outBytes, uint8_t* out);

struct RawRowKernels {
  SplitPixelBytesFn splitPixelBytes;
  SplitTenBitUnitsFn splitTenBitUnits;
  ReorderPixelBytesFn reorderPixelBytes;
};

void splitPixelBytesScalar(const uint8_t* stored, size_t width, uint8_t* plane0, uint8_t* plane1,
                           uint8_t* plane2);
void splitTenBitUnitsScalar(const uint8_t* stored, size_t width, uint8_t* plane0, uint8_t* plane1,
                            uint8_t* plane2);
void reorderPixelBytesScalar(const uint8_t* stored, size_t width, uint32_t inBytes, const int8_t* at,
                             uint32_t outBytes, uint8_t* out);

// The SIMD forms; null where not built (non-x86).  Kernels without an AVX2
// form (the reorder: its 16-byte steps already keep up with memory) use
// the SSSE3 one at that level.
extern const SplitPixelBytesFn splitPixelBytesSsse3;
extern const SplitTenBitUnitsFn splitTenBitUnitsSsse3;
extern const ReorderPixelBytesFn reorderPixelBytesSsse3;
extern const SplitPixelBytesFn splitPixelBytesAvx2;
extern const SplitTenBitUnitsFn splitTenBitUnitsAvx2;

// Shuffle lane of the SIMD 8-bit splits: 16 pixels are 48 stored bytes read
// as three 16-byte blocks j = 0, 1, 2; lane i of plane k is stored byte
// 3i + k, which lies in block j for exactly one j.  Its index inside that
// block, -1 (lane cleared) in the other two.
constexpr int8_t splitPixelBytesLane(int k, int j, int i) {
  const int at = 3 * i + k - 16 * j;
  return static_cast<int8_t>(at >= 0 && at < 16 ? at : -1);
}

enum class RawRowLevel { Scalar, Ssse3, Avx2 };
// The set of one level; the scalar set where that level is not built.
RawRowKernels rawRowKernels(RawRowLevel level);
// The best level the processor and the cpu level setting allow.
RawRowLevel selectedRawRowLevel();
inline RawRowKernels selectRawRowKernels() { return rawRowKernels(selectedRawRowLevel()); }

}  // namespace omfsrc
