// Decoding of one DV video segment: five video DIF blocks (400 bytes) that
// carry five macroblocks of six DCT blocks each.
#pragma once

#include <array>
#include <cstdint>

#include "dv/dct_block.h"

namespace omfsrc::dv {

inline constexpr int kSegmentBytes = 400;
inline constexpr int kBlocksPerSegment = 30;

// Parse result of a segment: the coefficients as the codes give them (DC
// as read, AC amplitudes x 16, natural order) and the side information.
// Block 6m + k is block k (0..3 luma, 4 V, 5 U) of macroblock m.
struct SegmentCoefficients {
  std::array<DctBlock, kBlocksPerSegment> blocks;
  std::array<std::uint8_t, 5> qno;
  std::array<std::uint8_t, kBlocksPerSegment> mode;   // 0 = 8-8 DCT, 1 = 2-4-8 DCT
  std::array<std::uint8_t, kBlocksPerSegment> klass;  // class number 0..3
};

// One bit area of a segment (reference reader): position as word + bit index
// (0 = most significant) in the segment's native-order words, and bits left.
struct AreaReader {
  int word;
  int bit;
  int bitsLeft;
};

// Where a block's code walk stands: tree node (0 = root, > 0 inside a code,
// -1 = finished) and the scan index of the last coefficient placed.
struct BlockParseState {
  int node;
  int lastPosition;
};

// Reference bit read: the next bit, or -1 when the area is exhausted.
int readBit(AreaReader& reader, const std::uint32_t* words);
// Reference code walk: decodes codes of one block from one reader, bit by bit.
// Returns the tree node afterwards: -1 when the block is finished, >= 0 when
// the reader ran out first (the walk resumes there with the next reader).
int decodeBlockCodes(BlockParseState& state, DctBlock& block, AreaReader& reader, const std::uint32_t* words,
                     int mode);

// Parses a segment with the bit-by-bit tree walk (the reference).
void parseSegmentCoefficients(const std::uint8_t* segment, SegmentCoefficients& out);
// Same result, with multi-bit table lookups (the fast path).
void parseSegmentCoefficientsFast(const std::uint8_t* segment, SegmentCoefficients& out);

// Dequantisation by step table `table` (0..12) and de-weighting of one
// block in place (reference scalar arithmetic; the Fast one uses SIMD).
void dequantiseBlock(DctBlock& block, int mode, int table);
void dequantiseBlockFast(DctBlock& block, int mode, int table);

// Dequantises, de-weights, inverse transforms, level-shifts and clamps block b
// of a parsed segment in place (reference scalar arithmetic).
void reconstructBlockScalar(SegmentCoefficients& seg, int b);
// Same result using SIMD where the processor has it.
void reconstructBlockFast(SegmentCoefficients& seg, int b);

// Decodes one segment into 30 blocks of 8-bit samples (0..255 in 16-bit
// values, row-major by picture line). The segment bytes are only read. The
// returned blocks are static working storage, valid until the next call.
const std::array<DctBlock, kBlocksPerSegment>& decodeVideoSegment(const std::uint8_t* segment);

// Step multipliers per natural position for [mode][table 0..12], DC = 1.
const std::array<std::array<std::array<std::int16_t, 64>, 13>, 2>& quantStepTables();

}  // namespace omfsrc::dv
