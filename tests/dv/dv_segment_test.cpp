// Segment parsing (bit areas, code walk, the three-pass distribution of
// leftover bits), dequantisation and reconstruction; the fast parser against
// the bit-by-bit reference on real and random segments.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "dv/dv_segment.h"
#include "dv/dv_tables.h"
#include "dv_test_media.h"

namespace omfsrc::dv {
namespace {

constexpr int kAreaOffset[6] = {4, 18, 32, 46, 60, 70};
constexpr int kAreaBits[6] = {112, 112, 112, 112, 80, 80};

std::string bin(int value, int width) {
  std::string s;
  for (int i = width - 1; i >= 0; --i) s.push_back(((value >> i) & 1) ? '1' : '0');
  return s;
}
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}
std::string header(int dc, int mode = 0, int klass = 0) { return bin(dc & 0x1FF, 9) + bin(mode, 1) + bin(klass, 2); }

// A segment whose areas hold given bit strings (padded with zeros); areas not
// given hold a DC-only block: header, end of block.
struct SegmentBuilder {
  std::array<std::uint8_t, kSegmentBytes> bytes{};
  std::map<int, std::string> areas;
  std::array<std::uint8_t, kSegmentBytes> build() const {
    auto out = bytes;
    for (int m = 0; m < 5; ++m)
      for (int k = 0; k < 6; ++k) {
        const auto it = areas.find(6 * m + k);
        std::string bits = it != areas.end() ? it->second : header(0) + "0110";
        if (static_cast<int>(bits.size()) > kAreaBits[k]) throw std::logic_error("area overflow");
        const int start = 8 * (80 * m + kAreaOffset[k]);
        for (std::size_t i = 0; i < bits.size(); ++i)
          if (bits[i] == '1') out[(start + i) / 8] |= static_cast<std::uint8_t>(0x80 >> ((start + i) % 8));
      }
    return out;
  }
};

using Coeffs = std::map<int, int>;  // natural position -> value (others zero)

struct ParseCase {
  const char* name;
  std::map<int, std::string> areas;
  int block;
  Coeffs expected;
};

Coeffs run(std::initializer_list<std::pair<int, int>> scanAndValue, const std::array<std::uint8_t, 64>& scan = scan88) {
  Coeffs c;
  for (auto [i, v] : scanAndValue) c[scan[i]] = v;
  return c;
}

std::vector<ParseCase> parseCases() {
  std::vector<ParseCase> cases;
  cases.push_back({"dc_only", {{0, header(5) + "0110" + "000000"}}, 0, {{0, 5}}});
  cases.push_back({"dc_extremes", {{0, header(-256) + "0110"}, {1, header(255) + "0110"}}, 0, {{0, -256}}});
  cases.push_back({"dc_extremes_255", {{1, header(255) + "0110"}}, 1, {{0, 255}}});
  cases.push_back({"zero_amplitude_advances", {{0, header(0) + "11111001110" + "000" + "0110"}}, 0, run({{2, 16}})});
  cases.push_back({"run_escape_7", {{0, header(0) + "1111110000111" + "000" + "0110"}}, 0, run({{9, 16}})});
  for (const char* invalid : {"1111110000000", "1111110111111", "1111111000101100", "1111111000000001"})
    cases.push_back({"invalid_ends_block", {{0, header(0) + "000" + invalid + "000" + "0110"}}, 0, run({{1, 16}})});
  cases.push_back({"amplitude_escape_plus", {{0, header(0) + "1111111111111110" + "0110"}}, 0, run({{1, 4080}})});
  cases.push_back({"amplitude_escape_minus", {{0, header(0) + "1111111111111111" + "0110"}}, 0, run({{1, -4080}})});
  // Run escape to 48, then (14, 1) lands on 63 and is stored; the next code ends the block.
  cases.push_back({"position_63_stored",
                   {{0, header(0) + "1111110101111" + "1111000110" + "000" + "000"}}, 0, run({{63, 16}})});
  // From 49, (14, 1) would land on 64: the block ends and nothing is stored.
  cases.push_back({"run_past_63_ends",
                   {{0, header(0) + "1111110101111" + "000" + "1111000110" + "000"}}, 0, run({{49, 16}})});
  cases.push_back({"mode_248_scan", {{0, header(0, 1) + "000" + "0101" + "0110"}}, 0,
                   run({{1, 16}, {2, -32}}, scan248)});
  {
    // Block 0's area ends after the first bit of (0, 5)+ = 101100; the rest
    // follows block 1's end of block in area 1 (pass 2).
    ParseCase c{"code_resumed_in_pass_2",
                {{0, header(0) + repeat("000", 33) + "1"}, {1, header(0) + "0110" + "01100" + "0110"}}, 0, {}};
    for (int i = 1; i <= 33; ++i) c.expected[scan88[i]] = 16;
    c.expected[scan88[34]] = 80;
    cases.push_back(c);
  }
  {
    // Every area of macroblock 0 is used to its last bit, so block 0's last
    // code (0, 1)+ = 000 is completed from macroblock 1's first area (pass 3).
    ParseCase c{"code_resumed_in_pass_3",
                {{0, header(0) + repeat("000", 33) + "0"},
                 {6, header(0) + "0110" + "00" + "0110"}},
                0,
                {}};
    for (int k = 1; k <= 3; ++k) c.areas[k] = header(0) + repeat("000", 32) + "0110";
    for (int k = 4; k <= 5; ++k) c.areas[k] = header(0) + repeat("0100", 16) + "0110";
    for (int i = 1; i <= 34; ++i) c.expected[scan88[i]] = 16;
    cases.push_back(c);
  }
  return cases;
}

using Parser = void (SegmentDecoder::*)(const std::uint8_t*, SegmentCoefficients&);
const std::pair<const char*, Parser> kParsers[] = {{"reference", &SegmentDecoder::parseReference},
                                                   {"fast", &SegmentDecoder::parseFast}};

TEST(DvSegment, ParseCases) {
  for (const ParseCase& c : parseCases()) {
    SegmentBuilder b;
    b.areas = c.areas;
    const auto seg = b.build();
    for (const auto& [name, parse] : kParsers) {
      SegmentDecoder decoder;
      SegmentCoefficients out;
      (decoder.*parse)(seg.data(), out);
      for (int i = 0; i < 64; ++i) {
        const auto it = c.expected.find(i);
        ASSERT_EQ(out.blocks[c.block].v[i], it == c.expected.end() ? 0 : it->second)
            << c.name << " (" << name << ") at natural position " << i;
      }
    }
  }
}

TEST(DvSegment, SideInformation) {
  SegmentBuilder b;
  b.bytes[3] = 0xA7;       // status nibble A ignored, QNO 7
  b.bytes[80 * 4 + 3] = 0x0F;
  b.areas[5] = header(-3, 1, 2) + "0110";
  b.areas[6 * 4 + 4] = header(0, 0, 3) + "0110";
  const auto seg = b.build();
  for (const auto& [name, parse] : kParsers) {
    SegmentDecoder decoder;
    SegmentCoefficients out;
    (decoder.*parse)(seg.data(), out);
    EXPECT_EQ(out.qno[0], 7) << name;
    EXPECT_EQ(out.qno[4], 15) << name;
    EXPECT_EQ(out.blocks[5].v[0], -3) << name;
    EXPECT_EQ(out.mode[5], 1) << name;
    EXPECT_EQ(out.klass[5], 2) << name;
    EXPECT_EQ(out.klass[28], 3) << name;
    EXPECT_EQ(out.mode[28], 0) << name;
  }
}

// Dequantisation and de-weighting, reference and SIMD.
TEST(DvSegment, Dequantisation) {
  struct Case {
    const char* name;
    int mode, table, position, in, out;
  };
  const Case cases[] = {
      // table 12 (class 3, QNO 0): area 0 step 16; 256 x 16705 >> 16 = 65, (65 + 1) >> 1
      {"step16", 0, 12, scan88[1], 16, 33},
      // 4080 x 32 exceeds 16 bits: clamped to 32767 before weighting (x 31521)
      {"saturates_before_weighting", 0, 12, scan88[63], 4080, 7880},
      {"table0_unit_step", 0, 0, scan88[63], 4080, 981},
      {"negative_floors", 0, 0, 1, -16, -2},
      // The DC: x 16, then weight 32767.
      {"dc_min", 0, 12, 0, -256, -1024},
      {"dc_max", 1, 12, 0, 255, 1020},
      {"row4_248", 1, 0, 32, 160, 20},
  };
  for (const Case& c : cases) {
    for (int fast = 0; fast < 2; ++fast) {
      DctBlock b{};
      b.v[c.position] = static_cast<std::int16_t>(c.in);
      if (fast) dequantiseBlockFast(b, c.mode, c.table);
      else dequantiseBlock(b, c.mode, c.table);
      for (int i = 0; i < 64; ++i)
        ASSERT_EQ(b.v[i], i == c.position ? c.out : 0) << c.name << (fast ? " fast" : " reference") << " at " << i;
    }
  }
}

TEST(DvSegment, EmptyBlockReconstructsTo128) {
  SegmentBuilder b;
  const auto seg = b.build();
  for (int fast = 0; fast < 2; ++fast) {
    SegmentDecoder decoder;
    SegmentCoefficients c;
    decoder.parseReference(seg.data(), c);
    for (int i = 0; i < kBlocksPerSegment; ++i) fast ? reconstructBlockFast(c, i) : reconstructBlockScalar(c, i);
    for (const DctBlock& blk : c.blocks)
      for (std::int16_t v : blk.v) ASSERT_EQ(v, 128);
  }
}

// The fast reconstruction takes blocks without AC coefficients from a table:
// every DC in both modes and several step tables, alone and with one small AC
// coefficient (which must take the full path), against the reference.
TEST(DvSegment, DcOnlyBlocksMatchTheReference) {
  for (int mode = 0; mode < 2; ++mode)
    for (int dc = -256; dc < 256; ++dc)
      for (int withAc = 0; withAc < 2; ++withAc) {
        SegmentCoefficients ref{};
        for (int b = 0; b < kBlocksPerSegment; ++b) {
          ref.blocks[b].v[0] = static_cast<std::int16_t>(dc);
          if (withAc) ref.blocks[b].v[b % 63 + 1] = static_cast<std::int16_t>(b % 2 ? 16 : -16);
          ref.mode[b] = static_cast<std::uint8_t>(mode);
          ref.klass[b] = static_cast<std::uint8_t>(b % 4);
        }
        for (int m = 0; m < 5; ++m) ref.qno[m] = static_cast<std::uint8_t>(3 * m + (dc & 1));
        SegmentCoefficients fast = ref;
        for (int b = 0; b < kBlocksPerSegment; ++b) {
          reconstructBlockScalar(ref, b);
          reconstructBlockFast(fast, b);
          for (int i = 0; i < 64; ++i)
            ASSERT_EQ(fast.blocks[b].v[i], ref.blocks[b].v[i])
                << "mode " << mode << " dc " << dc << " ac " << withAc << " block " << b << " at " << i;
        }
      }
}

// ---------------------------------------------------------------------------
// Fast parser against the tree walk.

// One decoder for every segment of a run, as in a frame decode, so that state
// left over from one segment would show in the next.
void expectSameParse(SegmentDecoder& decoder, const std::uint8_t* seg, const std::string& where) {
  SegmentCoefficients ref, fast;
  decoder.parseReference(seg, ref);
  decoder.parseFast(seg, fast);
  ASSERT_EQ(ref.qno, fast.qno) << where;
  ASSERT_EQ(ref.mode, fast.mode) << where;
  ASSERT_EQ(ref.klass, fast.klass) << where;
  for (int b = 0; b < kBlocksPerSegment; ++b)
    ASSERT_EQ(0, std::memcmp(ref.blocks[b].v, fast.blocks[b].v, sizeof ref.blocks[b].v)) << where << " block " << b;
}

TEST(DvSegment, FastParseMatchesTreeWalkOnEveryFixtureSegment) {
  SegmentDecoder decoder;
  for (const char* name : {"dv25_pal_720x576.dif", "dv25_ntsc_720x480.dif"}) {
    const auto data = testing::readFile(std::filesystem::path(OMFSRC_FIXTURES_DIR) / "media" / name);
    const int sequences = data.size() % 144000 == 0 && std::string(name).find("pal") != std::string::npos ? 12 : 10;
    const std::size_t frameBytes = 150u * 80u * sequences;
    ASSERT_EQ(data.size() % frameBytes, 0u);
    for (std::size_t f = 0; f < data.size() / frameBytes; ++f)
      for (int s = 0; s < sequences; ++s)
        for (int v = 0; v < 27; ++v) {
          const std::uint8_t* seg = data.data() + f * frameBytes + 80 * (150 * s + 7 + 5 * v + v / 3);
          expectSameParse(decoder, seg, std::string(name) + " frame " + std::to_string(f));
        }
  }
}

// Random bits, biased towards long runs of ones or zeros so that escapes,
// invalid codes and codes cut at area ends all occur often.
TEST(DvSegment, FastParseMatchesTreeWalkOnRandomSegments) {
  const unsigned seed = 5150;
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  std::array<std::uint8_t, kSegmentBytes> seg;
  SegmentDecoder decoder;
  for (int iter = 0; iter < 3000; ++iter) {
    const int bias = iter % 4;  // 0 uniform; 1 mostly ones; 2 mostly zeros; 3 short codes
    for (auto& byte : seg) {
      std::uint8_t x = static_cast<std::uint8_t>(rng());
      if (bias == 1) x |= static_cast<std::uint8_t>(rng());
      if (bias == 2) x &= static_cast<std::uint8_t>(rng());
      if (bias == 3) x &= 0x6D;
      byte = x;
    }
    expectSameParse(decoder, seg.data(), "random segment " + std::to_string(iter));
  }
}

}  // namespace
}  // namespace omfsrc::dv
