// The run/amplitude code in the two forms the decoder uses: the bit-by-bit
// tree (the reference, which can stop and resume a code at any bit) and the
// multi-bit lookup tables of the fast path. Both are built from the literal
// code table in dv_tables.cpp at first use.
#pragma once

#include <array>
#include <cstdint>

namespace omfsrc::dv {

// Node word: bits 31-30 kind; kind 0 (inner): bits 29-16 index of the child
// pair (child for bit 0 there, for bit 1 one after); kind 1 (run/amplitude
// leaf): bits 29-16 run, bits 15-0 amplitude x 16 as int16; kind 2 end of
// block; kind 3 invalid code.
inline constexpr int kCodeTreeSize = 1493;
enum CodeNodeKind : std::uint32_t { kNodeInner = 0, kNodeLeaf = 1, kNodeEnd = 2, kNodeInvalid = 3 };
inline constexpr std::uint32_t nodeKind(std::uint32_t w) { return w >> 30; }
inline constexpr int nodeChildren(std::uint32_t w) { return static_cast<int>((w >> 16) & 0x3FFF); }
inline constexpr int nodeRun(std::uint32_t w) { return static_cast<int>((w >> 16) & 0x3FFF); }
inline constexpr std::int16_t nodeAmplitude(std::uint32_t w) { return static_cast<std::int16_t>(w & 0xFFFF); }

const std::array<std::uint32_t, kCodeTreeSize>& dvCodeTree();

// Fast lookup. Level 1 is indexed by the next 10 bits and resolves every code
// (sign included) that does not begin with 11111; those all have at most 10
// bits. Level 2 is indexed by the 11 bits after a 11111 prefix (16 bits in
// all, the longest code). An entry's `advance` is run + 1 for a run/amplitude
// code and 64 for end of block and invalid codes, so that one test
// (position >= 64) ends the block for all three, as the tree walk does.
//
// The length comes first: the fast parser reads an entry as one 32-bit word
// and shifts its bit window by that word's low bits (see Code in dv_segment.cpp).
struct VlcEntry {
  std::uint8_t length;  // bits used; 0 in level 1 = look in level 2
  std::uint8_t advance;
  std::int16_t amplitude;  // x 16, signed
};
inline constexpr int kVlcLevel1Bits = 10;
inline constexpr int kVlcLevel2Bits = 11;
struct VlcTables {
  std::array<VlcEntry, 1 << kVlcLevel1Bits> level1;
  std::array<VlcEntry, 1 << kVlcLevel2Bits> level2;
};
const VlcTables& dvVlcTables();

}  // namespace omfsrc::dv
