// Row kernels of the raw picture source: the stored line of one served row
// turned into its native type.  Each kernel has a scalar reference that is
// always built and, on x86, an SSSE3 form that gives the same bytes; the
// source picks one set per frame through selectRawRowKernels, which obeys
// the cpu level (OMFSRC_CPU=scalar forces the references).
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

extern const RawRowKernels kRawRowKernelsScalar;
// Null members where not built (non-x86).
extern const RawRowKernels kRawRowKernelsSsse3;

// The set in use now: SSSE3 where the processor has it and the cpu level is
// above scalar, else the references.
const RawRowKernels& selectRawRowKernels();

}  // namespace omfsrc
