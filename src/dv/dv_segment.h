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

// Dequantisation by step table `table` (0..12) and de-weighting of one
// block in place (reference scalar arithmetic; the Fast one uses SIMD).
void dequantiseBlock(DctBlock& block, int mode, int table);
void dequantiseBlockFast(DctBlock& block, int mode, int table);

// Dequantises, de-weights, inverse transforms, level-shifts and clamps block b
// of a parsed segment in place (reference scalar arithmetic).
void reconstructBlockScalar(SegmentCoefficients& seg, int b);
// Same result using SIMD where the processor has it.
void reconstructBlockFast(SegmentCoefficients& seg, int b);

// Bit positions of one area in the fast parser's padded segment copy: [pos, end).
struct FastArea {
  std::uint32_t pos;
  std::uint32_t end;
};

// Where a block's fast code walk stands.
struct FastBlockState {
  int last;                 // scan index of the last coefficient placed
  bool done;                // block finished
  std::uint32_t pendBits;   // bits of a code cut at an area end, right-aligned
  std::uint32_t pendCount;  // how many (0..15)
};

// Bits left over by earlier passes, gathered end to end for a later pass:
// big-endian like the segment, first bit at the top of byte 0, followed by
// zero bytes so that peek64 may start at any bit before `bits`. Sized for a
// whole segment's areas (5 x (4 x 100 + 2 x 68) = 2680 bits after the block
// headers) plus a flushed word and the padding word.
struct BitQueue {
  static constexpr std::uint32_t kMaxBits = 2680;
  alignas(16) std::array<std::uint8_t, (kMaxBits + 63) / 64 * 8 + 16> bytes;
  std::uint32_t bits;
};

// The working state of segment decoding: both parsers' readers and code-walk
// states, the fast parser's padded copy of the segment and the blocks of the
// last decoded segment. Each decoder (and so each thread) holds its own; no
// state outlives a call except the returned blocks, and nothing points into
// the caller's bytes after a call returns.
class SegmentDecoder {
 public:
  // Parses a segment with the bit-by-bit tree walk (the reference).
  void parseReference(const std::uint8_t* segment, SegmentCoefficients& out);
  // Same result, with multi-bit table lookups (the fast path).
  void parseFast(const std::uint8_t* segment, SegmentCoefficients& out);

  // Decodes one segment into 30 blocks of 8-bit samples (0..255 in 16-bit
  // values, row-major by picture line), on the path cpuLevel() selects. The
  // segment bytes are only read. The returned blocks belong to this object
  // and stay valid until its next decode.
  const std::array<DctBlock, kBlocksPerSegment>& decode(const std::uint8_t* segment);

 private:
  // Reference parser: the segment as 100 big-endian words in native order.
  std::array<std::uint32_t, kSegmentBytes / 4> words_{};
  std::array<AreaReader, kBlocksPerSegment> readers_{};
  std::array<BlockParseState, kBlocksPerSegment> states_{};
  // Fast parser: the segment followed by 8 zero bytes, so that a 64-bit peek
  // may start at any bit of it. The padding is zeroed at construction and
  // never written afterwards.
  alignas(16) std::array<std::uint8_t, kSegmentBytes + 8> padded_{};
  std::array<FastArea, kBlocksPerSegment> areas_{};
  std::array<FastBlockState, kBlocksPerSegment> fastStates_{};
  std::array<const std::uint8_t*, kBlocksPerSegment> scans_{};
  // Pass 2 reads each macroblock's leftover bits from its queue; pass 3 reads
  // what all five queues (or, for a macroblock that had no pass 2, its areas)
  // still hold from the segment's queue.
  std::array<BitQueue, 5> macroblockQueues_{};
  std::array<FastArea, 5> macroblockRest_{};
  BitQueue segmentQueue_{};
  SegmentCoefficients seg_{};
};

// Step multipliers per natural position for [mode][table 0..12], DC = 1.
const std::array<std::array<std::array<std::int16_t, 64>, 13>, 2>& quantStepTables();

}  // namespace omfsrc::dv
