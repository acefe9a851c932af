#include "dv/dv_segment.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "platform/cpu/cpu.h"
#include "dv/dv_code_tree.h"
#include "dv/dv_tables.h"
#include "dv/idct/idct.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace omfsrc::dv {
namespace {

// Byte offset of area k inside its DIF block, and its size in bits.
constexpr std::array<int, 6> kAreaOffset = {4, 18, 32, 46, 60, 70};
constexpr std::array<int, 6> kAreaBits = {112, 112, 112, 112, 80, 80};

const std::uint8_t* scanOf(int mode) { return mode ? scan248.data() : scan88.data(); }

struct BlockHeader {
  std::int16_t dc;
  std::uint8_t mode;
  std::uint8_t klass;
};
BlockHeader splitHeader(std::uint32_t h12) {
  int dc = static_cast<int>(h12 >> 3);
  if (dc >= 256) dc -= 512;  // 9-bit two's complement
  return {static_cast<std::int16_t>(dc), static_cast<std::uint8_t>((h12 >> 2) & 1),
          static_cast<std::uint8_t>(h12 & 3)};
}

void clearBlocks(SegmentCoefficients& out) { std::memset(out.blocks.data(), 0, sizeof(out.blocks)); }

}  // namespace

// ---------------------------------------------------------------------------
// Reference: the bit-by-bit tree walk.

int readBit(AreaReader& r, const std::uint32_t* words) {
  if (r.bitsLeft <= 0) return -1;
  --r.bitsLeft;
  const int bit = static_cast<int>((words[r.word] >> (31 - r.bit)) & 1);
  if (++r.bit == 32) {
    r.bit = 0;
    ++r.word;
  }
  return bit;
}

int decodeBlockCodes(BlockParseState& s, DctBlock& block, AreaReader& reader, const std::uint32_t* words,
                     int mode) {
  const auto& tree = dvCodeTree();
  const std::uint8_t* scan = scanOf(mode);
  while (s.node >= 0) {
    const std::uint32_t w = tree[s.node];
    switch (nodeKind(w)) {
      case kNodeInner: {
        const int bit = readBit(reader, words);
        if (bit < 0) return s.node;
        s.node = nodeChildren(w) + bit;
        break;
      }
      case kNodeLeaf: {
        const int position = s.lastPosition + nodeRun(w) + 1;
        s.lastPosition = position;
        if (position >= 64) {
          s.node = -1;
        } else {
          block.v[scan[position]] = nodeAmplitude(w);
          s.node = 0;
        }
        break;
      }
      default:  // end of block, invalid code
        s.node = -1;
        break;
    }
  }
  return s.node;
}

void SegmentDecoder::parseReference(const std::uint8_t* segment, SegmentCoefficients& out) {
  // The segment as 100 big-endian words in native order, so that bits come
  // from the most significant end of each word. A copy: the caller's bytes
  // are left as they were.
  std::uint32_t* const words = words_.data();
  AreaReader* const readers = readers_.data();
  BlockParseState* const states = states_.data();
  for (int i = 0; i < kSegmentBytes / 4; ++i) {
    const std::uint8_t* p = segment + 4 * i;
    words[i] = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
  }
  clearBlocks(out);
  for (int m = 0; m < 5; ++m) {
    for (int k = 0; k < 6; ++k) {
      const int byte = 80 * m + kAreaOffset[k];
      readers[6 * m + k] = {byte / 4, (byte % 4) * 8, kAreaBits[k]};
      states[6 * m + k] = {0, 0};
    }
  }
  for (int m = 0; m < 5; ++m) {
    out.qno[m] = segment[80 * m + 3] & 0x0F;
    for (int k = 0; k < 6; ++k) {
      const int b = 6 * m + k;
      std::uint32_t h = 0;
      for (int i = 0; i < 12; ++i) h = (h << 1) | static_cast<std::uint32_t>(readBit(readers[b], words));
      const BlockHeader hdr = splitHeader(h);
      out.blocks[b].v[0] = hdr.dc;
      out.mode[b] = hdr.mode;
      out.klass[b] = hdr.klass;
      decodeBlockCodes(states[b], out.blocks[b], readers[b], words, hdr.mode);
    }
    // Pass 2: leftover bits of this macroblock's areas, in area order.
    for (int k = 0; k < 6; ++k) {
      const int b = 6 * m + k;
      for (int j = 0; j < 6 && states[b].node >= 0; ++j)
        decodeBlockCodes(states[b], out.blocks[b], readers[6 * m + j], words, out.mode[b]);
    }
  }
  // Pass 3: leftover bits of the whole segment.
  for (int b = 0; b < kBlocksPerSegment; ++b)
    for (int j = 0; j < kBlocksPerSegment && states[b].node >= 0; ++j)
      decodeBlockCodes(states[b], out.blocks[b], readers[j], words, out.mode[b]);
}

// ---------------------------------------------------------------------------
// Fast path: multi-bit lookups on a padded copy of the segment.
//
// A code cut at the end of an area is not walked bit by bit: its bits so far
// are kept (at most 15 of them) and put in front of the next area's bits for
// one lookup. Since the code is prefix-free, that finds exactly the code that
// the tree walk would complete bit by bit across the two areas.

namespace {

// The 64 bits from bit `pos` of the padded segment copy `seg` on, first bit
// at the top. At least 57 of them come from the segment (or its zero padding).
inline std::uint64_t peek64(const std::uint8_t* seg, std::uint32_t pos) {
  std::uint64_t w;
  std::memcpy(&w, seg + (pos >> 3), 8);
  return __builtin_bswap64(w) << (pos & 7);
}

// A table entry as one 32-bit word: length in bits 0-7, advance in bits 8-15,
// amplitude in bits 16-31 (VlcEntry's layout on a little-endian machine). The
// length is used straight from the word the lookup chose: a code is at most
// 16 bits, so `raw & 63` is the length, and a 64-bit shift by it is one
// instruction (x86 shifts take their count's low six bits), leaving no
// extraction step on the chain bits -> entry -> length -> next bits.
struct Code {
  std::uint32_t raw;
  std::uint32_t length() const { return raw & 0xFF; }
  std::uint32_t shift() const { return raw & 63; }
  int advance() const { return static_cast<int>((raw >> 8) & 0xFF); }
  std::int16_t amplitude() const { return static_cast<std::int16_t>(raw >> 16); }
};

// Both levels are read and one is selected without a branch: which level a
// code needs is data-dependent and would mispredict often.
inline Code lookup(std::uint64_t w, const VlcTables& t) {
  static_assert(sizeof(VlcEntry) == 4 && offsetof(VlcEntry, length) == 0 && offsetof(VlcEntry, advance) == 1);
  static_assert(std::endian::native == std::endian::little);
  // As 32-bit words, so that the choice is a register conditional move; as
  // structs it became a pick between two stack copies, a store and reload on
  // the chain.
  std::uint32_t e1, e2;
  std::memcpy(&e1, &t.level1[w >> (64 - kVlcLevel1Bits)], 4);
  std::memcpy(&e2, &t.level2[(w >> (64 - 16)) & ((1u << kVlcLevel2Bits) - 1)], 4);
  return {(e1 & 0xFF) ? e1 : e2};  // length 0 in level 1: the code is in level 2
}

// Decodes codes of one block from one area until the block finishes or the
// area runs out. The position and scan index live in registers in the loop.
inline void decodeFast(const std::uint8_t* seg, FastBlockState& s, std::int16_t* blk, const std::uint8_t* scan,
                       FastArea& a, const VlcTables& t) {
  std::uint32_t pos = a.pos;
  const std::uint32_t end = a.end;
  int last = s.last;
  // Places one decoded code; false when it ends the block (end of block,
  // invalid code, or a run past scan index 63: nothing is stored then).
  auto place = [&](Code e) {
    last += e.advance();
    if (last >= 64) return false;
    blk[scan[last]] = e.amplitude();
    return true;
  };
  bool open = true;
  if (s.pendCount != 0) {
    const std::uint32_t left = end - pos;
    if (left == 0) return;
    const std::uint64_t w =
        (std::uint64_t{s.pendBits} << (64 - s.pendCount)) | (peek64(seg, pos) >> s.pendCount);
    const Code e = lookup(w, t);
    const std::uint32_t need = e.length() - s.pendCount;
    if (need > left) {  // still cut: all of this area's bits join the pending ones
      s.pendBits = static_cast<std::uint32_t>(w >> (64 - s.pendCount - left));
      s.pendCount += left;
      a.pos = end;
      return;
    }
    pos += need;
    s.pendCount = 0;
    open = place(e);
  }
  // Codes are taken from one 64-bit peek while they lie within its first 57
  // bits (all valid) and within the area; a code that crosses bit 57 of the
  // peek is read again from a new peek, a code that crosses the area's end is
  // kept as pending bits. Between peeks the bits stay in a register, so the
  // chain from one code to the next is table lookup -> length -> shift.
  while (open) {
    const std::uint32_t left = end - pos;
    if (left == 0) break;
    std::uint64_t w = peek64(seg, pos);
    const std::uint32_t limit = left < 57 ? left : 57;
    std::uint32_t used = 0;
    for (;;) {
      const Code e = lookup(w, t);
      if (e.length() > limit - used) {
        if (limit == left) {  // the area ends first: keep the cut code's bits
          const std::uint32_t rest = left - used;  // < 16, or the code would have fitted
          if (rest != 0) {
            s.pendBits = static_cast<std::uint32_t>(w >> (64 - rest));
            s.pendCount = rest;
          }
          used = left;
        }
        break;
      }
      w <<= e.shift();
      used += e.length();
      if (!(open = place(e))) break;
    }
    pos += used;
  }
  a.pos = pos;
  s.last = last;
  s.done = last >= 64;
}

// Pass 1 of N blocks at once, each from its own area: the N dependency
// chains (bits -> table entry -> code length -> next bits) overlap. Runs while
// all N blocks are open and every area holds a whole code (16 bits); the rest
// is left to decodeFast.
template <int N>
inline void decodeTogether(const std::uint8_t* seg, FastBlockState* s, std::int16_t* const* blk,
                           const std::uint8_t* const* scan, FastArea* a, const VlcTables& t) {
  std::uint32_t pos[N], end[N];
  int last[N];
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) {
    pos[i] = a[i].pos;
    end[i] = a[i].end - 16;
    last[i] = s[i].last;
  }
  for (;;) {
    bool room = true;
#pragma GCC unroll 8
    for (int i = 0; i < N; ++i) room &= pos[i] <= end[i];
    if (!room) break;
    Code e[N];
    bool finished = false;
#pragma GCC unroll 8
    for (int i = 0; i < N; ++i) {
      e[i] = lookup(peek64(seg, pos[i]), t);
      pos[i] += e[i].length();
      last[i] += e[i].advance();
      finished |= last[i] >= 64;
    }
    if (finished) {
      for (int i = 0; i < N; ++i)
        if (last[i] < 64) blk[i][scan[i][last[i]]] = e[i].amplitude();
      break;
    }
#pragma GCC unroll 8
    for (int i = 0; i < N; ++i) blk[i][scan[i][last[i]]] = e[i].amplitude();
  }
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) {
    a[i].pos = pos[i];
    s[i].last = last[i];
    s[i].done = last[i] >= 64;
  }
}

// Appends bit ranges to a BitQueue. Whole 64-bit words are stored as they
// fill; finish() stores the partial word and the zero padding word.
class BitQueueWriter {
 public:
  explicit BitQueueWriter(BitQueue& q) : q_(q), out_(q.bytes.data()) {}

  // Appends bits [pos, end) of `src` (big-endian, readable by peek64 up to `end`).
  void append(const std::uint8_t* src, std::uint32_t pos, std::uint32_t end) {
    while (end - pos > 57) {
      put(peek64(src, pos) >> 7, 57);
      pos += 57;
    }
    if (end > pos) put(peek64(src, pos) >> (64 - (end - pos)), end - pos);
  }

  // Returns the queue's whole extent to read.
  FastArea finish() {
    store(acc_);
    store(0);
    q_.bits = total_;
    return {0, total_};
  }

 private:
  // v: k bits (1..57), right-aligned, nothing above them.
  void put(std::uint64_t v, std::uint32_t k) {
    total_ += k;
    const std::uint32_t room = 64 - fill_;
    if (k < room) {
      acc_ |= v << (room - k);
      fill_ += k;
      return;
    }
    acc_ |= v >> (k - room);
    store(acc_);
    fill_ = k - room;
    acc_ = fill_ != 0 ? v << (64 - fill_) : 0;
  }
  void store(std::uint64_t word) {
    // At most kMaxBits / 64 full words and the two of finish() fit `bytes`.
    word = __builtin_bswap64(word);
    std::memcpy(out_, &word, 8);
    out_ += 8;
  }

  BitQueue& q_;
  std::uint8_t* out_;
  std::uint64_t acc_ = 0;
  std::uint32_t fill_ = 0;   // bits in acc_, 0..63
  std::uint32_t total_ = 0;  // bits appended
};

}  // namespace

void SegmentDecoder::parseFast(const std::uint8_t* segment, SegmentCoefficients& out) {
  FastArea* const areas = areas_.data();
  FastBlockState* const states = fastStates_.data();
  const std::uint8_t** const scans = scans_.data();
  std::uint8_t* const seg = padded_.data();
  const VlcTables& t = dvVlcTables();
  FastArea* const rest2 = macroblockRest_.data();
  bool queued[5];
  std::memcpy(seg, segment, kSegmentBytes);
  clearBlocks(out);
  for (int m = 0; m < 5; ++m) {
    out.qno[m] = segment[80 * m + 3] & 0x0F;
    for (int k = 0; k < 6; ++k) {
      const int b = 6 * m + k;
      const std::uint32_t start = 8u * static_cast<std::uint32_t>(80 * m + kAreaOffset[k]);
      const std::uint32_t header = static_cast<std::uint32_t>(peek64(seg, start) >> 52);
      areas[b] = {start + 12, start + static_cast<std::uint32_t>(kAreaBits[k])};
      const BlockHeader hdr = splitHeader(header);
      out.blocks[b].v[0] = hdr.dc;
      out.mode[b] = hdr.mode;
      out.klass[b] = hdr.klass;
      states[b] = {0, false, 0, 0};
      scans[b] = scanOf(hdr.mode);
    }
    // Pass 1: each block from its own area.
    {
      // The four luma areas (100 bits after the headers) together, then the two
      // colour areas (68 bits): areas of one size run out at about the same time.
      const int first = 6 * m;
      std::int16_t* blks[6];
      for (int i = 0; i < 6; ++i) blks[i] = out.blocks[first + i].v;
      decodeTogether<4>(seg, states + first, blks, scans + first, areas + first, t);
      decodeTogether<2>(seg, states + first + 4, blks + 4, scans + first + 4, areas + first + 4, t);
      for (int k = 0; k < 6; ++k) {
        const int b = 6 * m + k;
        if (!states[b].done) decodeFast(seg, states[b], out.blocks[b].v, scans[b], areas[b], t);
      }
    }
    // Pass 2. The reference offers the macroblock's areas in order, each
    // until it is empty or its block finishes, so the blocks still open take
    // the areas' leftover bits one after another as one stream: the areas'
    // tails end to end, read from where the previous block stopped. The
    // blocks still open have used their own areas up, so only finished
    // blocks' areas contribute.
    int open = 0;
    for (int k = 0; k < 6; ++k) open += !states[6 * m + k].done;
    queued[m] = open != 0;
    if (open == 0) continue;
    BitQueue& q = macroblockQueues_[m];
    BitQueueWriter writer(q);
    for (int k = 0; k < 6; ++k) writer.append(seg, areas[6 * m + k].pos, areas[6 * m + k].end);
    FastArea& rest = rest2[m];
    rest = writer.finish();
    for (int k = 0; k < 6 && rest.pos != rest.end; ++k) {
      const int b = 6 * m + k;
      if (!states[b].done) decodeFast(q.bytes.data(), states[b], out.blocks[b].v, scans[b], rest, t);
    }
  }
  // Pass 3, the same over the whole segment: what pass 2 left of each
  // macroblock's stream (or its areas, when it had no pass 2), in order.
  int stillOpen = 0;
  for (int b = 0; b < kBlocksPerSegment; ++b) stillOpen += !states[b].done;
  if (stillOpen == 0) return;
  BitQueueWriter writer(segmentQueue_);
  for (int m = 0; m < 5; ++m) {
    if (queued[m]) {
      writer.append(macroblockQueues_[m].bytes.data(), rest2[m].pos, rest2[m].end);
    } else {
      for (int k = 0; k < 6; ++k) writer.append(seg, areas[6 * m + k].pos, areas[6 * m + k].end);
    }
  }
  FastArea rest = writer.finish();
  for (int b = 0; b < kBlocksPerSegment && rest.pos != rest.end; ++b)
    if (!states[b].done) decodeFast(segmentQueue_.bytes.data(), states[b], out.blocks[b].v, scans[b], rest, t);
}

// ---------------------------------------------------------------------------
// Reconstruction.

const std::array<std::array<std::array<std::int16_t, 64>, 13>, 2>& quantStepTables() {
  static const auto tables = [] {
    std::array<std::array<std::array<std::int16_t, 64>, 13>, 2> t{};
    for (int mode = 0; mode < 2; ++mode) {
      const std::uint8_t* scan = scanOf(mode);
      for (int q = 0; q < 13; ++q) {
        t[mode][q][0] = 1;
        for (int i = 1; i < 64; ++i) t[mode][q][scan[i]] = quantSteps[q][areaOfScanIndex[i]];
      }
    }
    return t;
  }();
  return tables;
}

void dequantiseBlock(DctBlock& blk, int mode, int table) {
  const auto& steps = quantStepTables()[mode][table];
  const auto& weights = mode ? weightTable248 : weightTable88;
  for (int i = 0; i < 64; ++i)
    blk.v[i] = static_cast<std::int16_t>(std::clamp<std::int32_t>(std::int32_t{blk.v[i]} * steps[i], -32768, 32767));
  blk.v[0] = static_cast<std::int16_t>(blk.v[0] * 16);
  for (int i = 0; i < 64; ++i) {
    const std::int32_t s = (std::int32_t{blk.v[i]} * weights[i]) >> 16;
    blk.v[i] = static_cast<std::int16_t>(std::min(s + 1, 32767) >> 1);
  }
}

void reconstructBlockScalar(SegmentCoefficients& seg, int b) {
  DctBlock& blk = seg.blocks[b];
  const int mode = seg.mode[b];
  dequantiseBlock(blk, mode, quantTableIndex[seg.klass[b]][seg.qno[b / 6]]);
  if (mode == 0) idct8x8Scalar(blk);
  else idct248Scalar(blk, blk);
  for (auto& v : blk.v) v = static_cast<std::int16_t>(std::clamp(v + 128, 0, 255));
}

namespace {

// Step multiplier with the DC's x16 folded in (the DC is never clamped: at
// most 256 x 16), per [mode][table][natural position].
const std::array<std::array<DctBlock, 13>, 2>& combinedMultipliers() {
  static const auto tables = [] {
    std::array<std::array<DctBlock, 13>, 2> t{};
    for (int mode = 0; mode < 2; ++mode)
      for (int q = 0; q < 13; ++q) {
        for (int i = 0; i < 64; ++i) t[mode][q].v[i] = quantStepTables()[mode][q][i];
        t[mode][q].v[0] = 16;
      }
    return t;
  }();
  return tables;
}

const std::array<DctBlock, 2>& alignedWeights() {
  static const auto tables = [] {
    std::array<DctBlock, 2> t{};
    std::copy(weightTable88.begin(), weightTable88.end(), t[0].v);
    std::copy(weightTable248.begin(), weightTable248.end(), t[1].v);
    return t;
  }();
  return tables;
}

}  // namespace

void dequantiseBlockFast(DctBlock& blk, int mode, int t) {
#if defined(__x86_64__)
  const __m128i* mul = reinterpret_cast<const __m128i*>(combinedMultipliers()[mode][t].v);
  const __m128i* wt = reinterpret_cast<const __m128i*>(alignedWeights()[mode].v);
  __m128i* p = reinterpret_cast<__m128i*>(blk.v);
  const __m128i one = _mm_set1_epi16(1);
  for (int i = 0; i < 8; ++i) {
    const __m128i v = _mm_load_si128(p + i);
    const __m128i m = _mm_load_si128(mul + i);
    const __m128i lo = _mm_mullo_epi16(v, m), hi = _mm_mulhi_epi16(v, m);
    // 32-bit products, then packs clamps them to the 16-bit range.
    const __m128i q = _mm_packs_epi32(_mm_unpacklo_epi16(lo, hi), _mm_unpackhi_epi16(lo, hi));
    const __m128i s = _mm_mulhi_epi16(q, _mm_load_si128(wt + i));
    _mm_store_si128(p + i, _mm_srai_epi16(_mm_adds_epi16(s, one), 1));
  }
#else
  dequantiseBlock(blk, mode, t);
#endif
}

namespace {

// A block with no AC coefficient (most blocks of flat picture areas) comes
// out of the reference arithmetic with one value per row (the rounding of the
// column pass can differ from row to row); those rows are taken from this
// table instead of dequantising and transforming. The table is made by running
// the reference itself on every DC (the DC's step is 1 in every table, zero AC
// stay zero), so the result is the same to the bit; a DC whose block would
// have a row of unequal samples is marked -1 in row 0 and takes the full path.
struct DcOnlyRows {
  std::int16_t row[8];
};
using DcOnlyTable = std::array<std::array<DcOnlyRows, 512>, 2>;  // [mode][DC + 256]
const DcOnlyTable& dcOnlySamples() {
  static const auto table = [] {
    DcOnlyTable t{};
    for (int mode = 0; mode < 2; ++mode)
      for (int dc = -256; dc < 256; ++dc) {
        SegmentCoefficients seg{};
        seg.blocks[0].v[0] = static_cast<std::int16_t>(dc);
        seg.mode[0] = static_cast<std::uint8_t>(mode);
        reconstructBlockScalar(seg, 0);
        DcOnlyRows& rows = t[mode][dc + 256];
        bool uniform = true;
        for (int r = 0; r < 8; ++r) {
          const std::int16_t* v = seg.blocks[0].v + 8 * r;
          uniform &= std::all_of(v, v + 8, [&](std::int16_t x) { return x == v[0]; });
          rows.row[r] = v[0];
        }
        if (!uniform) rows.row[0] = -1;
      }
    return t;
  }();
  return table;
}

void reconstructBlockWith(SegmentCoefficients& seg, int b, const IdctKernels& k, const DcOnlyTable& dcOnly) {
#if defined(__x86_64__)
  DctBlock& blk = seg.blocks[b];
  const int mode = seg.mode[b];
  {
    const __m128i* c = reinterpret_cast<const __m128i*>(blk.v);
    __m128i ac = _mm_and_si128(_mm_load_si128(c), _mm_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1));
    for (int i = 1; i < 8; ++i) ac = _mm_or_si128(ac, _mm_load_si128(c + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(ac, _mm_setzero_si128())) == 0xFFFF) {
      const DcOnlyRows& rows = dcOnly[mode][(blk.v[0] + 256) & 511];
      if (rows.row[0] >= 0) {
        __m128i* out = reinterpret_cast<__m128i*>(blk.v);
        for (int i = 0; i < 8; ++i) _mm_store_si128(out + i, _mm_set1_epi16(rows.row[i]));
        return;
      }
    }
  }
  dequantiseBlockFast(blk, mode, quantTableIndex[seg.klass[b]][seg.qno[b / 6]]);
  __m128i* p = reinterpret_cast<__m128i*>(blk.v);
  if (mode == 0) k.idct8x8(blk);
  else k.idct248(blk, blk);
  const __m128i bias = _mm_set1_epi16(128), zero = _mm_setzero_si128(), top = _mm_set1_epi16(255);
  for (int i = 0; i < 8; ++i) {
    const __m128i v = _mm_adds_epi16(_mm_load_si128(p + i), bias);
    _mm_store_si128(p + i, _mm_min_epi16(_mm_max_epi16(v, zero), top));
  }
#else
  (void)k;
  (void)dcOnly;
  reconstructBlockScalar(seg, b);
#endif
}

}  // namespace

void reconstructBlockFast(SegmentCoefficients& seg, int b) {
  reconstructBlockWith(seg, b, idctKernels(), dcOnlySamples());
}

const std::array<DctBlock, kBlocksPerSegment>& SegmentDecoder::decode(const std::uint8_t* segment) {
  if (cpu::cpuLevel() == cpu::CpuLevel::Scalar) {
    parseReference(segment, seg_);
    for (int b = 0; b < kBlocksPerSegment; ++b) reconstructBlockScalar(seg_, b);
  } else {
    parseFast(segment, seg_);
    const IdctKernels& k = idctKernels();
    const auto& dcOnly = dcOnlySamples();
    for (int b = 0; b < kBlocksPerSegment; ++b) reconstructBlockWith(seg_, b, k, dcOnly);
  }
  return seg_.blocks;
}

}  // namespace omfsrc::dv
