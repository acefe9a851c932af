// The decoder's tables: formula-defined ones recomputed from their formula,
// derived structures (code tree, lookup tables, expanded steps) checked for
// their invariants.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>

#include "dv/dv_code_tree.h"
#include "dv/dv_segment.h"
#include "dv/dv_tables.h"

namespace omfsrc::dv {
namespace {

// Each w[k] for k > 0 is a ratio of cosines at multiples of pi/16, and each expected entry is
// 16384 divided by the product of its row and column weights, rounded to nearest; for example r =
// 0, h = 4 gives 16384 / (1 * 7/8) = 18724.57, so 18725.
TEST(DvTables, WeightTablesFollowTheirFormula) {
  auto cs = [](int m) { return std::cos(m * M_PI / 16); };
  const double w[8] = {1,          cs(4) / (4 * cs(7) * cs(2)), cs(4) / (2 * cs(6)), 1 / (2 * cs(5)),
                       7.0 / 8.0, cs(4) / cs(3),                cs(4) / cs(2),       cs(4) / cs(1)};
  for (int r = 0; r < 8; ++r)
    for (int h = 0; h < 8; ++h) {
      // The top-left entry is pinned at 32767, because the formula would give 16384 / (1 * 1) =
      // 16384 there.
      const long e88 = (r == 0 && h == 0) ? 32767 : std::lround(16384 / (w[r] * w[h]));
      // The 2-4-8 table takes its row weight from w[2 * (r % 4)], so rows 4 to 7 repeat the
      // weights of rows 0 to 3; row 5, for example, uses w[2].
      const long e248 = (r == 0 && h == 0) ? 32767 : std::lround(16384 / (w[2 * (r % 4)] * w[h]));
      EXPECT_EQ(weightTable88[8 * r + h], e88) << "8-8 row " << r << " column " << h;
      EXPECT_EQ(weightTable248[8 * r + h], e248) << "2-4-8 row " << r << " column " << h;
    }
}

TEST(DvTables, ScansArePermutationsStartingAtTheDc) {
  for (const auto* scan : {&scan88, &scan248}) {
    // Collecting the entries in a set and expecting 64 proves that no position repeats.
    std::set<int> seen(scan->begin(), scan->end());
    EXPECT_EQ(seen.size(), 64u);
    EXPECT_EQ((*scan)[0], 0);
  }
  // 2-4-8 alternates between the sum half and the difference half.
  for (int i = 0; i < 64; i += 2) EXPECT_EQ(scan248[i] + 32, scan248[i + 1]);
}

TEST(DvTables, ExpandedStepTables) {
  // The tables are indexed by mode, then table number, then coefficient position; mode 0 pairs
  // with scan88 and mode 1 with scan248, which is why the scan below is picked by mode.
  const auto& t = quantStepTables();
  // Class 3 / QNO 0 is table 12 (steps 16, 16, 32, 32); class 0 / QNO 15 is table 0 (all 1).
  EXPECT_EQ(quantTableIndex[3][0], 12);
  EXPECT_EQ(quantTableIndex[0][15], 0);
  for (int mode = 0; mode < 2; ++mode) {
    const auto& scan = mode ? scan248 : scan88;
    EXPECT_EQ(t[mode][12][0], 1) << "the DC is never quantised";
    // t[mode][12][scan[k]] is the step of the k-th coefficient in scan order, so the checks at
    // scan indices 5 and 6 and at 21 and 63 test the step at positions along the scan rather than
    // at fixed matrix cells.
    EXPECT_EQ(t[mode][12][scan[5]], 16);
    EXPECT_EQ(t[mode][12][scan[6]], 16);
    EXPECT_EQ(t[mode][12][scan[21]], 32);
    EXPECT_EQ(t[mode][12][scan[63]], 32);
    // Table 0 has step 1 at every position, the DC included.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(t[mode][0][i], 1);
  }
  // Tables 4, 5, 11 and 12 are reached from class 3 only.
  for (int c = 0; c < 3; ++c)
    for (int q : quantTableIndex[c]) EXPECT_TRUE(q != 4 && q != 5 && q != 11 && q != 12);
}

TEST(DvTables, Placement411FollowsItsFormula) {
  for (int c = 0; c < 5; ++c)
    for (int v = 0; v < 27; ++v) {
      int x, y;
      // In column 4 the entries from v = 24 up sit in column 22 at rows 0, 2 and 4.
      if (c == 4 && v >= 24) {
        x = 22;
        y = 2 * (v - 24);
      } else {
        // Odd columns start 3 places into the snake, and the row runs down in even six-blocks and
        // back up in odd ones; for c = 1, v = 4: u = 7, x = 4 + 1 = 5, and since 7 / 6 = 1 is odd,
        // y = 5 - 1 = 4.
        const int u = v + 3 * (c % 2);
        x = (9 * c - (c % 2)) / 2 + u / 6;
        y = (u / 6) % 2 == 0 ? u % 6 : 5 - u % 6;
      }
      EXPECT_EQ(macroblockPlace411[c][v].x, x) << "c " << c << " v " << v;
      EXPECT_EQ(macroblockPlace411[c][v].y, y) << "c " << c << " v " << v;
    }
  for (int v = 0; v < 27; ++v) {
    // The 27 values fill columns of three, top to bottom in even columns and bottom to top in odd
    // ones; v = 4 gives j = 1 and i = 2 - 1 = 1.
    const int j = v / 3, i = j % 2 == 0 ? v % 3 : 2 - v % 3;
    EXPECT_EQ(serpentine625[i][j], v);
  }
}

// ---------------------------------------------------------------------------
// Code tree.

struct Decoded {
  std::uint32_t kind;
  int run, amplitude, length;
};

// The walk starts at the root, node 0, and takes the first of an inner node's two adjacent
// children on '0' and the second on '1'; it stops at the first node that is not inner, and if the
// bits run out first it reports kNodeInner with the bits used so far; run is read only for leaves.
Decoded walk(const std::string& bits) {
  const auto& tree = dvCodeTree();
  int node = 0, used = 0;
  while (nodeKind(tree[node]) == kNodeInner) {
    if (used == static_cast<int>(bits.size())) return {kNodeInner, 0, 0, used};
    node = nodeChildren(tree[node]) + (bits[used++] - '0');
  }
  const std::uint32_t w = tree[node];
  return {nodeKind(w), nodeKind(w) == kNodeLeaf ? nodeRun(w) : 0, nodeAmplitude(w), used};
}

TEST(DvCodeTree, ShapeAndLeafCounts) {
  const auto& tree = dvCodeTree();
  int inner = 0, leaf = 0, end = 0, invalid = 0;
  // parents counts, for each node, how many inner nodes name it as a child.
  std::vector<int> parents(tree.size(), 0);
  for (std::size_t i = 0; i < tree.size(); ++i) {
    switch (nodeKind(tree[i])) {
      case kNodeInner:
        ++inner;
        // Children lie after their parent, so the walk moves strictly forward and cannot loop; the
        // next check keeps both children inside the tree.
        ASSERT_GT(nodeChildren(tree[i]), static_cast<int>(i));
        ASSERT_LT(nodeChildren(tree[i]) + 1, kCodeTreeSize);
        ++parents[nodeChildren(tree[i])];
        ++parents[nodeChildren(tree[i]) + 1];
        break;
      case kNodeLeaf: ++leaf; break;
      case kNodeEnd: ++end; break;
      default: ++invalid; break;
    }
  }
  // The counts agree with the shape of a full binary tree, where n inner nodes have n + 1 other
  // nodes: 746 + 1 = 747 = 692 + 1 + 54.
  EXPECT_EQ(inner, 746);
  EXPECT_EQ(leaf, 692);
  EXPECT_EQ(end, 1);
  EXPECT_EQ(invalid, 54);
  // Every node but the root is the child of exactly one inner node: a tree.
  EXPECT_EQ(parents[0], 0);
  for (std::size_t i = 1; i < tree.size(); ++i) EXPECT_EQ(parents[i], 1) << "node " << i;
}

TEST(DvCodeTree, EveryCodeDecodesBack) {
  for (const DvCodeEntry& e : dvShortCodes) {
    const std::string bits = e.bits;
    if (e.run == kEndOfBlockRun) {
      const Decoded d = walk(bits);
      EXPECT_EQ(d.kind, kNodeEnd);
      EXPECT_EQ(d.length, 4);
      continue;
    }
    // A code with nonzero amplitude is followed by one sign bit, '0' for positive and '1' for
    // negative, and decodes to 16 times its amplitude; amplitude 3 with sign bit 1 must give -48.
    for (int sign = 0; sign < (e.amplitude ? 2 : 1); ++sign) {
      const std::string code = e.amplitude ? bits + char('0' + sign) : bits;
      const Decoded d = walk(code + "0101");  // trailing bits must not be consumed
      EXPECT_EQ(d.kind, kNodeLeaf) << code;
      EXPECT_EQ(d.length, static_cast<int>(code.size())) << code;
      EXPECT_EQ(d.run, e.run) << code;
      EXPECT_EQ(d.amplitude, (sign ? -16 : 16) * e.amplitude) << code;
    }
  }
}

TEST(DvCodeTree, Escapes) {
  struct Case {
    const char* bits;
    std::uint32_t kind;
    int run, amplitude, length;
  };
  const Case cases[] = {
      {"1111110000110", kNodeLeaf, 6, 0, 13},       // (6, 0)
      {"1111110111101", kNodeLeaf, 61, 0, 13},      // (61, 0)
      {"1111110000000", kNodeInvalid, 0, 0, 13},    // r = 0
      {"1111110000101", kNodeInvalid, 0, 0, 13},    // r = 5
      {"1111110111110", kNodeInvalid, 0, 0, 13},    // r = 62
      {"1111110111111", kNodeInvalid, 0, 0, 13},    // r = 63
      {"1111111111111110", kNodeLeaf, 0, 4080, 16},  // a = 255
      {"1111111111111111", kNodeLeaf, 0, -4080, 16},
      {"1111111000101110", kNodeLeaf, 0, 368, 16},   // a = 23
      {"1111111000101100", kNodeInvalid, 0, 0, 16},  // a = 22
      {"1111111000000001", kNodeInvalid, 0, 0, 16},  // a = 0, negative
      {"11111001110", kNodeLeaf, 0, 0, 11},          // (0, 0) has no sign bit
  };
  // The amplitudes are likewise scaled by 16: a = 255 gives 4080 and a = 23 gives 368.
  for (const Case& c : cases) {
    const Decoded d = walk(c.bits);
    EXPECT_EQ(d.kind, c.kind) << c.bits;
    EXPECT_EQ(d.length, c.length) << c.bits;
    EXPECT_EQ(d.run, c.run) << c.bits;
    EXPECT_EQ(d.amplitude, c.amplitude) << c.bits;
  }
}

// The lookup tables give, for every 16-bit window, what the tree walk gives.
TEST(DvCodeTree, LookupTablesAgreeWithTheTree) {
  const VlcTables& t = dvVlcTables();
  // Every one of the 65536 windows is spelled out most significant bit first.
  for (std::uint32_t window = 0; window < (1u << 16); ++window) {
    std::string bits;
    for (int i = 15; i >= 0; --i) bits.push_back(((window >> i) & 1) ? '1' : '0');
    const Decoded d = walk(bits);
    ASSERT_NE(d.kind, kNodeInner) << bits << ": no code is longer than 16 bits";
    // The first level is indexed by the top 10 bits of the window; a length of 0 there sends the
    // lookup to the second level, indexed by the low 11 bits.
    VlcEntry e = t.level1[window >> 6];
    if (e.length == 0) e = t.level2[window & 0x7FF];
    ASSERT_EQ(e.length, d.length) << bits;
    if (d.kind == kNodeLeaf) {
      ASSERT_EQ(e.advance, d.run + 1) << bits;
      ASSERT_EQ(e.amplitude, d.amplitude) << bits;
    } else {
      // Any code that is not a leaf, the end of block or an invalid one, must advance by 64.
      ASSERT_EQ(e.advance, 64) << bits;
    }
  }
}

}  // namespace
}  // namespace omfsrc::dv
