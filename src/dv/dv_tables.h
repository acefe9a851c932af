// Constant tables of the DV25 video decoder. Tables that the format or the
// transform design gives are literal here; lookup structures derived from
// them (the code tree, multi-bit VLC tables, expanded step tables) are built
// by code in the files that use them.
#pragma once

#include <array>
#include <cstdint>

namespace omfsrc::dv {

// One entry of the run/amplitude code for codes up to 12 bits, written without
// the sign bit. `bits` is the code as a string of '0'/'1'. amplitude 0 codes and
// end of block have no sign bit; every other code is followed by one
// (0 = positive, 1 = negative). run == -1 marks the end-of-block code.
struct DvCodeEntry {
  const char* bits;
  int run;
  int amplitude;
};
inline constexpr int kEndOfBlockRun = -1;
extern const std::array<DvCodeEntry, 89> dvShortCodes;  // 88 run/amplitude codes + end of block

// Escapes completing the code (prefix lengths and payload widths).
//   1111110 rrrrrr      -> (r, 0) for r = 6..61; other r invalid          (13 bits)
//   1111111 aaaaaaaa s  -> (0, +-a) for a = 23..255; a <= 22 invalid      (16 bits)
inline constexpr int kRunEscapeMin = 6, kRunEscapeMax = 61;
inline constexpr int kAmpEscapeMin = 23;

// Scan index (0..63) to natural position 8 x row + column.
extern const std::array<std::uint8_t, 64> scan88;   // 8-8 mode: zigzag
extern const std::array<std::uint8_t, 64> scan248;  // 2-4-8 mode: alternates sum half (rows 0-3) / difference half (rows 4-7)

// Area (0..3) of each AC scan index: 1-5 area 0, 6-20 area 1, 21-42 area 2, 43-63 area 3.
// Index 0 (the DC) is never quantised; its entry is unused.
extern const std::array<std::uint8_t, 64> areaOfScanIndex;

// Quantisation steps: [table 0..12][area 0..3].
extern const std::array<std::array<std::uint8_t, 4>, 13> quantSteps;
// Step table chosen by [class 0..3][QNO 0..15].
extern const std::array<std::array<std::uint8_t, 16>, 4> quantTableIndex;

// De-weighting factors, natural order [row][column]. Defined by
// 16384 / (w(v) w(h)) rounded (see the recomputation test), with [0][0] = 32767.
extern const std::array<std::int16_t, 64> weightTable88;
extern const std::array<std::int16_t, 64> weightTable248;  // rows use w(2 (r mod 4))

// Inverse DCT row coefficient sets: [set 0..3][k 0..7],
// K[k] = round(2^14 sqrt2 cos(k pi/16) s(m)) for k = 1..7, K[0] = K[4] = round(2^14 s(m)),
// s(0) = 1, s(m) = sqrt2 cos(m pi/16).
extern const std::array<std::array<std::int16_t, 8>, 4> idctRowSets;
// Row set and rounding constant for each block row: [row 0..7].
extern const std::array<std::uint8_t, 8> idctRowSet88;
extern const std::array<std::int32_t, 8> idctRowRound88;
extern const std::array<std::uint8_t, 8> idctRowSet248;
extern const std::array<std::int32_t, 8> idctRowRound248;

// Column pass constants.
inline constexpr std::int16_t kT1 = 13036;           // 65536 tan(pi/16)
inline constexpr std::int16_t kT2 = 27146;           // 65536 tan(pi/8)
inline constexpr std::int16_t kT3Minus65536 = -21746;  // 65536 tan(3pi/16) - 65536: T3 = 43790 does not fit int16
inline constexpr std::int16_t kH = 23170;            // 32768 cos(pi/4)

// Shuffle of macroblocks in a video segment.
extern const std::array<std::uint8_t, 5> superblockColumnOrder;  // [m] -> superblock column
extern const std::array<std::uint8_t, 5> superblockRowOffset;    // [m] -> row offset added to the DIF sequence
// 625/50 4:2:0: macroblock number v at superblock row i, column j: [i 0..2][j 0..8].
extern const std::array<std::array<std::uint8_t, 9>, 3> serpentine625;
// 4:1:1 (525/60, and 625/50 DVCPRO25, whose superblocks have the same shape):
// cell (X, Y) of macroblock v of superblock column c: [c 0..4][v 0..26].
struct Cell411 {
  std::uint8_t x, y;
};
extern const std::array<std::array<Cell411, 27>, 5> macroblockPlace411;

}  // namespace omfsrc::dv
