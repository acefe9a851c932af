// The frame driver: which DIF blocks matter, where macroblocks land, that the
// picture is covered exactly once, the pitch variant, and that decodes are
// independent of one another. Runs a second time with OMFSRC_CPU=scalar.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "dv/dv_decoder.h"
#include "dv/dv_frame_layout.h"
#include "dv_test_media.h"

namespace omfsrc::dv {
namespace {

struct System {
  const char* name;
  DvSystem system;
  int sequences, height;
  const char* fixture;  // none for 625/50 4:1:1
};
const System kSystems[] = {{"625", DvSystem::Dv625_420, 12, 576, "dv25_pal_720x576.dif"},
                           {"525", DvSystem::Dv525_411, 10, 480, "dv25_ntsc_720x480.dif"},
                           {"625 4:1:1", DvSystem::Dv625_411, 12, 576, nullptr}};
const System& k625 = kSystems[0];
const System& k525 = kSystems[1];
const System& k625Dvcpro = kSystems[2];

std::size_t frameBytes(const System& s) { return 150u * 80u * s.sequences; }

// Through the one-off functions where there is one for the system, so that
// they are held to the same results.
std::vector<std::uint8_t> decode(const System& s, std::vector<std::uint8_t> frame, std::ptrdiff_t pitch = 1440) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(pitch) * s.height, 0xEE);
  if (s.system == DvSystem::Dv625_420) decodeDvFrame625(frame.data(), out.data(), pitch);
  else if (s.system == DvSystem::Dv525_411) decodeDvFrame525(frame.data(), out.data(), pitch);
  else DvDecoder().decode(s.system, frame.data(), out.data(), pitch);
  return out;
}

std::vector<std::uint8_t> decodeWith(DvDecoder& decoder, const System& s, std::vector<std::uint8_t> frame) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(kYuy2Pitch) * s.height, 0xEE);
  decoder.decode(s.system, frame.data(), out.data());
  return out;
}

std::vector<std::uint8_t> fixtureFrame(const System& s, int n) {
  const auto data = testing::readFile(std::filesystem::path(OMFSRC_FIXTURES_DIR) / "media" / s.fixture);
  return {data.begin() + frameBytes(s) * n, data.begin() + frameBytes(s) * (n + 1)};
}

bool isVideoBlock(int b) { return b >= 7 && (b - 6) % 16 != 0; }

// Every video DIF block codes QNO 0 and, in each of its six areas, DC `dc`,
// 8-8 mode, class 0 and an immediate end of block.
std::vector<std::uint8_t> flatFrame(const System& s, int dc) {
  std::vector<std::uint8_t> f(frameBytes(s), 0);
  for (int q = 0; q < s.sequences; ++q)
    for (int b = 0; b < 150; ++b) {
      if (!isVideoBlock(b)) continue;
      std::uint8_t* blk = f.data() + 80 * (150 * q + b);
      for (int area : {4, 18, 32, 46, 60, 70}) {
        blk[area] = static_cast<std::uint8_t>((dc & 0x1FF) >> 1);
        blk[area + 1] = static_cast<std::uint8_t>(((dc & 1) << 7) | 0x06);  // mode 0, class 0, then 0110
      }
    }
  return f;
}

TEST(DvFrame, OnlyVideoDataMatters) {
  std::mt19937 rng(77);
  for (const System& s : {k625, k525}) {
    const auto frame = fixtureFrame(s, 1);
    const auto expected = decode(s, frame);
    auto damaged = frame;
    for (int q = 0; q < s.sequences; ++q)
      for (int b = 0; b < 150; ++b) {
        std::uint8_t* blk = damaged.data() + 80 * (150 * q + b);
        if (!isVideoBlock(b)) {
          for (int i = 0; i < 80; ++i) blk[i] = static_cast<std::uint8_t>(rng());
        } else {
          for (int i = 0; i < 3; ++i) blk[i] = static_cast<std::uint8_t>(rng());  // DIF block ID
          blk[3] = static_cast<std::uint8_t>((rng() & 0xF0) | (blk[3] & 0x0F));    // status nibble
        }
      }
    EXPECT_EQ(decode(s, damaged), expected) << s.name;
    // The caller's frame is only read.
    auto copy = frame;
    decode(s, copy);
    EXPECT_EQ(copy, frame) << s.name;
  }
}

TEST(DvFrame, FlatFrameIsMidGrey) {
  for (const System& s : kSystems) {
    const auto out = decode(s, flatFrame(s, 0));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 128; })) << s.name;
  }
}

// Bounding box of the luma samples that differ from 128.
struct Box {
  int x0 = 9999, y0 = 9999, x1 = -1, y1 = -1;
};
Box changedLuma(const System& s, const std::vector<std::uint8_t>& out) {
  Box b;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < 720; ++x)
      if (out[1440 * y + 2 * x] != 128) {
        b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y);
        b.x1 = std::max(b.x1, x), b.y1 = std::max(b.y1, y);
      }
  return b;
}

// Gives the four luma blocks of macroblock m of segment v of sequence q a DC of 200.
void markMacroblock(std::vector<std::uint8_t>& f, int q, int v, int m) {
  std::uint8_t* blk = f.data() + 80 * (150 * q + 7 + 5 * v + v / 3 + m);
  for (int area : {4, 18, 32, 46}) {
    blk[area] = 200 >> 1;
    blk[area + 1] = 0x06;
  }
}

TEST(DvFrame, MacroblockPlacement) {
  struct Case {
    const char* name;
    const System& system;
    int q, v, m;
    Box expected;
  };
  const Case cases[] = {
      {"625 segment 0, macroblock 0", k625, 0, 0, 0, {288, 96, 303, 111}},
      {"625 segment 0, macroblock 3", k625, 0, 0, 3, {0, 0, 15, 15}},
      {"525 segment 0, macroblock 0", k525, 0, 0, 0, {288, 96, 319, 103}},
      {"525 segment 0, macroblock 3", k525, 0, 0, 3, {0, 0, 31, 7}},
      // Superblock column 4 is macroblock 4; sequence 0 puts it in superblock row 4 (lines 192-239).
      {"525 edge macroblock 24", k525, 0, 24, 4, {704, 192, 719, 207}},
      {"525 edge macroblock 25", k525, 0, 25, 4, {704, 208, 719, 223}},
      {"525 edge macroblock 26", k525, 0, 26, 4, {704, 224, 719, 239}},
      {"525 last normal macroblock", k525, 0, 23, 4, {672, 192, 703, 199}},
      {"625 last sequence wraps", k625, 11, 26, 4, {704, 16 * (3 * 3 + 2), 719, 16 * (3 * 3 + 2) + 15}},
      // 625/50 4:1:1 has the 525/60 superblocks, and superblock rows 10 and 11
      // below them: sequence 9 puts macroblock 0 (offset 2) in row 11, and
      // sequence 11 wraps macroblock 4 (offset 4) to row 3.
      {"625 4:1:1 segment 0, macroblock 0", k625Dvcpro, 0, 0, 0, {288, 96, 319, 103}},
      {"625 4:1:1 row 11", k625Dvcpro, 9, 5, 0, {288, 528 + 40, 319, 528 + 47}},
      {"625 4:1:1 edge macroblock wraps", k625Dvcpro, 11, 26, 4, {704, 144 + 32, 719, 144 + 47}},
  };
  for (const Case& c : cases) {
    const System& s = c.system;
    auto f = flatFrame(s, 0);
    markMacroblock(f, c.q, c.v, c.m);
    const Box b = changedLuma(s, decode(s, f));
    EXPECT_EQ(b.x0, c.expected.x0) << c.name;
    EXPECT_EQ(b.y0, c.expected.y0) << c.name;
    EXPECT_EQ(b.x1, c.expected.x1) << c.name;
    EXPECT_EQ(b.y1, c.expected.y1) << c.name;
  }
}

TEST(DvFrame, MacroblocksCoverThePictureOnce) {
  for (const System& s : kSystems) {
    std::vector<int> hits(720 * s.height, 0);
    int count = 0, edges = 0;
    for (int q = 0; q < s.sequences; ++q)
      for (int v = 0; v < 27; ++v)
        for (int m = 0; m < 5; ++m) {
          const MacroblockArea a = macroblockArea(s.system, q, v, m);
          ++count;
          edges += a.edge;
          ASSERT_TRUE(a.x >= 0 && a.y >= 0 && a.x + a.width <= 720 && a.y + a.height <= s.height) << s.name;
          for (int y = a.y; y < a.y + a.height; ++y)
            for (int x = a.x; x < a.x + a.width; ++x) ++hits[720 * y + x];
        }
    EXPECT_EQ(count, 135 * s.sequences);
    EXPECT_EQ(edges, s.system == DvSystem::Dv625_420 ? 0 : 3 * s.sequences);
    EXPECT_TRUE(std::all_of(hits.begin(), hits.end(), [](int h) { return h == 1; })) << s.name;
  }
}

TEST(DvFrame, WiderPitchLeavesThePaddingAlone) {
  for (const System& s : {k625, k525}) {
    const auto frame = fixtureFrame(s, 0);
    const auto tight = decode(s, frame);
    const std::ptrdiff_t pitch = 1600;
    const auto wide = decode(s, frame, pitch);
    for (int y = 0; y < s.height; ++y) {
      ASSERT_TRUE(std::equal(tight.begin() + 1440 * y, tight.begin() + 1440 * (y + 1), wide.begin() + pitch * y))
          << s.name << " line " << y;
      ASSERT_TRUE(std::all_of(wide.begin() + pitch * y + 1440, wide.begin() + pitch * (y + 1),
                              [](std::uint8_t b) { return b == 0xEE; }))
          << s.name << " line " << y;
    }
  }
}

// One decoder reused across systems gives what a fresh decoder gives: nothing
// of a 625/50 frame (larger picture, other chroma layout) stays behind.
TEST(DvFrame, DecodesAreIndependent) {
  const auto ntsc = fixtureFrame(k525, 2);
  const auto fresh = decode(k525, ntsc);
  DvDecoder decoder;
  EXPECT_EQ(decodeWith(decoder, k525, ntsc), fresh);
  decodeWith(decoder, k625, fixtureFrame(k625, 3));
  EXPECT_EQ(decodeWith(decoder, k525, ntsc), fresh);
}

// The system a frame declares: DSF (byte 3, top bit) and APT (byte 4, low
// bits). The first two are the headers ffmpeg writes for 625/50 4:2:0 and
// DVCPRO25 PAL.
TEST(DvFrame, SystemOfDifHeader) {
  struct Case {
    std::uint8_t header[8];
    DvSystem expected;
  };
  const Case cases[] = {
      {{0x1F, 0x07, 0x00, 0xBF, 0xF8, 0x78, 0x78, 0x78}, DvSystem::Dv625_420},
      {{0x1F, 0x07, 0x00, 0xBF, 0xF9, 0x79, 0x79, 0x79}, DvSystem::Dv625_411},
      {{0x1F, 0x07, 0x00, 0x3F, 0xF8, 0x78, 0x78, 0x78}, DvSystem::Dv525_411},
      {{0x1F, 0x07, 0x00, 0x3F, 0xF9, 0x79, 0x79, 0x79}, DvSystem::Dv525_411},
      {{0x1F, 0x07, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00}, DvSystem::Dv625_411},  // only DSF and APT count
      {{0x1F, 0x07, 0x00, 0xBF, 0xFA, 0x78, 0x78, 0x78}, DvSystem::Dv625_420},  // reserved APT 2
      {{0x1F, 0x07, 0x00, 0xBF, 0xFF, 0x7F, 0x7F, 0x7F}, DvSystem::Dv625_420},  // reserved APT 7
  };
  for (const Case& c : cases)
    EXPECT_EQ(systemOfDifHeader(c.header), c.expected)
        << std::hex << int(c.header[3]) << " " << int(c.header[4]);
}

}  // namespace
}  // namespace omfsrc::dv
