#include "dv/dv_code_tree.h"

#include <string>
#include <vector>

#include "dv/dv_tables.h"

namespace omfsrc::dv {
namespace {

// A leaf before layout: kind plus run/amplitude.
struct Leaf {
  std::uint32_t kind;
  int run;
  int amplitude;
};

struct TrieNode {
  int child[2] = {-1, -1};
  bool isLeaf = false;
  Leaf leaf{};
};

void insert(std::vector<TrieNode>& trie, const std::string& bits, Leaf leaf) {
  int n = 0;
  for (char c : bits) {
    const int b = c - '0';
    if (trie[n].child[b] < 0) {
      trie[n].child[b] = static_cast<int>(trie.size());
      trie.emplace_back();
    }
    n = trie[n].child[b];
  }
  trie[n].isLeaf = true;
  trie[n].leaf = leaf;
}

std::string binary(int value, int width) {
  std::string s;
  for (int i = width - 1; i >= 0; --i) s.push_back(((value >> i) & 1) ? '1' : '0');
  return s;
}

std::vector<TrieNode> buildTrie() {
  std::vector<TrieNode> trie(1);
  for (const DvCodeEntry& e : dvShortCodes) {
    if (e.run == kEndOfBlockRun) {
      insert(trie, e.bits, {kNodeEnd, 0, 0});
    } else if (e.amplitude == 0) {
      insert(trie, e.bits, {kNodeLeaf, e.run, 0});
    } else {
      insert(trie, std::string(e.bits) + "0", {kNodeLeaf, e.run, e.amplitude});
      insert(trie, std::string(e.bits) + "1", {kNodeLeaf, e.run, -e.amplitude});
    }
  }
  for (int r = 0; r < 64; ++r) {
    const bool valid = r >= kRunEscapeMin && r <= kRunEscapeMax;
    insert(trie, "1111110" + binary(r, 6), valid ? Leaf{kNodeLeaf, r, 0} : Leaf{kNodeInvalid, 0, 0});
  }
  for (int a = 0; a < 256; ++a) {
    for (int s = 0; s < 2; ++s) {
      const bool valid = a >= kAmpEscapeMin;
      insert(trie, "1111111" + binary(a, 8) + (s ? "1" : "0"),
             valid ? Leaf{kNodeLeaf, 0, s ? -a : a} : Leaf{kNodeInvalid, 0, 0});
    }
  }
  return trie;
}

std::uint32_t leafWord(const Leaf& l) {
  if (l.kind != kNodeLeaf) return l.kind << 30;
  return (kNodeLeaf << 30) | (static_cast<std::uint32_t>(l.run) << 16) |
         static_cast<std::uint16_t>(static_cast<std::int16_t>(l.amplitude * 16));
}

}  // namespace

const std::array<std::uint32_t, kCodeTreeSize>& dvCodeTree() {
  static const std::array<std::uint32_t, kCodeTreeSize> tree = [] {
    const std::vector<TrieNode> trie = buildTrie();
    // Breadth-first layout: the root at 0, each inner node's children as a pair.
    std::array<std::uint32_t, kCodeTreeSize> t{};
    std::vector<int> order{0};  // trie node at each array index
    std::size_t next = 1;
    for (std::size_t i = 0; i < order.size(); ++i) {
      const TrieNode& n = trie[order[i]];
      if (n.isLeaf) {
        t[i] = leafWord(n.leaf);
        continue;
      }
      // An incomplete code would leave a child missing; the code is complete,
      // so every inner node has both (checked by the tree's tests).
      t[i] = static_cast<std::uint32_t>(next) << 16;
      order.push_back(n.child[0]);
      order.push_back(n.child[1]);
      next += 2;
    }
    return t;
  }();
  return tree;
}

const VlcTables& dvVlcTables() {
  static const VlcTables tables = [] {
    const auto& tree = dvCodeTree();
    // Walks the tree over the `width` bits of `bits` from the top; returns the
    // entry of the leaf reached, or length 0 when the bits end first.
    auto walk = [&](std::uint32_t bits, int width) {
      int node = 0;
      for (int used = 0; used < width; ++used) {
        node = nodeChildren(tree[node]) + static_cast<int>((bits >> (width - 1 - used)) & 1);
        const std::uint32_t w = tree[node];
        if (nodeKind(w) == kNodeInner) continue;
        VlcEntry e{};
        e.length = static_cast<std::uint8_t>(used + 1);
        if (nodeKind(w) == kNodeLeaf) {
          e.amplitude = nodeAmplitude(w);
          e.advance = static_cast<std::uint8_t>(nodeRun(w) + 1);
        } else {
          e.advance = 64;
        }
        return e;
      }
      return VlcEntry{0, 0, 0};
    };
    VlcTables t{};
    for (std::uint32_t i = 0; i < t.level1.size(); ++i) {
      // Prefix 11111 always goes to level 2 (those codes are all longer than 10 bits).
      t.level1[i] = (i >> (kVlcLevel1Bits - 5)) == 0x1F ? VlcEntry{0, 0, 0} : walk(i, kVlcLevel1Bits);
    }
    for (std::uint32_t i = 0; i < t.level2.size(); ++i) t.level2[i] = walk((0x1Fu << kVlcLevel2Bits) | i, 16);
    return t;
  }();
  return tables;
}

}  // namespace omfsrc::dv
