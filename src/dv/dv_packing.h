// Moving decoded DV samples into place: macroblock stores into the planar
// working picture and the packers from planar to YUY2.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dv/dct_block.h"

namespace omfsrc::dv {

// `blocks` points at six blocks: luma 0-3, V, U; each value is a sample in
// 0..255 and its low 8 bits are stored.
// 4:2:0 (625/50 of IEC 61834): 16x16 luma (2x2 blocks, stride 720) + 8x8 V
// and U (stride 360).
void storeMacroblock420(const DctBlock* blocks, std::uint8_t* luma, std::uint8_t* v, std::uint8_t* u);
// 4:1:1 (525/60, and 625/50 DVCPRO25): 32x8 luma (4 blocks side by side,
// stride 720) + 8x8 V and U (stride 180).
void storeMacroblock411(const DctBlock* blocks, std::uint8_t* luma, std::uint8_t* v, std::uint8_t* u);
// 4:1:1 right-edge macroblock: 16x16 luma (2x2) + 4x16 V and U (stride 180).
// Each colour block holds the 4x16 area folded in two: the left half (samples
// 0-3) of block row k is area line k, the right half (samples 4-7) is area
// line 8 + k. This is how DV writers fold it (checked against ffmpeg and
// libdv); laying the 64 samples down four per line in stored order would
// scramble the colour of the 16 rightmost pixel columns.
void storeEdgeMacroblock411(const DctBlock* blocks, std::uint8_t* luma, std::uint8_t* v, std::uint8_t* u);

// 625/50 4:2:0 planes to YUY2, colour interpolated vertically within each field.
void packPlanar420ToYuy2(const std::uint8_t* y, std::ptrdiff_t yStride, const std::uint8_t* u, std::ptrdiff_t uStride,
                         const std::uint8_t* v, std::ptrdiff_t vStride, std::uint8_t* out, std::ptrdiff_t pitch,
                         int width, int height);
// 4:1:1 planes to YUY2 (either line standard), colour interpolated horizontally.
void packPlanar411ToYuy2(const std::uint8_t* y, std::ptrdiff_t yStride, const std::uint8_t* u, std::ptrdiff_t uStride,
                         const std::uint8_t* v, std::ptrdiff_t vStride, std::uint8_t* out, std::ptrdiff_t pitch,
                         int width, int height);

// Scalar references of the packers (the functions above use SIMD when the
// processor has it and cpuLevel() allows).
void packPlanar420ToYuy2Scalar(const std::uint8_t* y, std::ptrdiff_t yStride, const std::uint8_t* u,
                               std::ptrdiff_t uStride, const std::uint8_t* v, std::ptrdiff_t vStride, std::uint8_t* out,
                               std::ptrdiff_t pitch, int width, int height);
void packPlanar411ToYuy2Scalar(const std::uint8_t* y, std::ptrdiff_t yStride, const std::uint8_t* u,
                               std::ptrdiff_t uStride, const std::uint8_t* v, std::ptrdiff_t vStride, std::uint8_t* out,
                               std::ptrdiff_t pitch, int width, int height);

}  // namespace omfsrc::dv
