// Macroblock stores and the two packers: placement inside a macroblock, the
// colour interpolation rules at their edges, and SIMD against scalar.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

#include "dv/dv_packing.h"

namespace omfsrc::dv {
namespace {

// Luma is 720 wide; 625 chroma is 360 x 288 (half width, half height) and 525 chroma is 180 x 480
// (quarter width, full height). Every plane starts at zero.
struct Planes {
  int cw, ch, height;
  std::vector<std::uint8_t> y, u, v;
  Planes(bool pal) : cw(pal ? 360 : 180), ch(pal ? 288 : 480), height(pal ? 576 : 480) {
    y.assign(720 * height, 0);
    u.assign(cw * ch, 0);
    v.assign(cw * ch, 0);
  }
  std::vector<std::uint8_t> pack(bool pal, bool scalar = false, std::ptrdiff_t pitch = 1440) const {
    // The 0xEE fill makes bytes that the packer never wrote visible, such as pitch padding.
    std::vector<std::uint8_t> out(pitch * height, 0xEE);
    auto f = pal ? (scalar ? packPlanar420ToYuy2Scalar : packPlanar420ToYuy2)
                 : (scalar ? packPlanar411ToYuy2Scalar : packPlanar411ToYuy2);
    // Each plane's pitch is its own width, and the picture is 720 pixels by height lines.
    f(y.data(), 720, u.data(), cw, v.data(), cw, out.data(), pitch, 720, height);
    return out;
  }
};

TEST(DvPacking, UniformPlanes) {
  for (bool pal : {true, false}) {
    Planes p(pal);
    std::fill(p.y.begin(), p.y.end(), 81);
    std::fill(p.u.begin(), p.u.end(), 90);
    std::fill(p.v.begin(), p.v.end(), 240);
    const auto out = p.pack(pal);
    // YUY2 groups are Y, U, Y, V for a pixel pair, so every four-byte group must read 81, 90, 81,
    // 240.
    for (std::size_t i = 0; i < out.size(); i += 4) {
      ASSERT_EQ(out[i], 81);
      ASSERT_EQ(out[i + 1], 90);
      ASSERT_EQ(out[i + 2], 81);
      ASSERT_EQ(out[i + 3], 240);
    }
  }
}

TEST(DvPacking, FieldInterpolation625) {
  Planes p(true);
  // Plane line L holds L + 1 (U) and 2L + 1 (V) in every sample (mod 256).
  for (int l = 0; l < 288; ++l)
    for (int i = 0; i < 360; ++i) {
      p.u[360 * l + i] = static_cast<std::uint8_t>(l + 1);
      p.v[360 * l + i] = static_cast<std::uint8_t>(2 * l + 1);
    }
  auto U = [](int l) { return (l + 1) & 0xFF; };
  auto V = [](int l) { return (2 * l + 1) & 0xFF; };
  // Rounds halves up, as the packers do: (3, 6) gives 5.
  auto avg = [](int a, int b) { return (a + b + 1) >> 1; };
  struct Case {
    int line, u, v;
  };
  const Case cases[] = {
      {0, U(0), V(0)},
      {1, U(1), V(1)},
      {2, U(0), avg(V(0), V(2))},
      {3, U(1), avg(V(1), V(3))},
      {4, avg(U(0), U(2)), V(2)},
      {5, avg(U(1), U(3)), V(3)},
      {6, U(2), avg(V(2), V(4))},
      {572, avg(U(284), U(286)), V(286)},
      {573, avg(U(285), U(287)), V(287)},
      {574, U(286), V(286)},
      {575, U(287), V(287)},
  };
  for (bool scalar : {true, false}) {
    const auto out = p.pack(true, scalar);
    for (const Case& c : cases)
      for (int i : {0, 17, 359}) {
        // Byte 4i + 1 is the U of pixel pair i and byte 4i + 3 its V; samples 0, 17 and 359 cover
        // both ends and one inside point.
        EXPECT_EQ(out[1440 * c.line + 4 * i + 1], c.u) << "line " << c.line << (scalar ? " scalar" : " simd");
        EXPECT_EQ(out[1440 * c.line + 4 * i + 3], c.v) << "line " << c.line << (scalar ? " scalar" : " simd");
      }
  }
}

// Each 4:1:1 chroma sample spans four pixels, or two YUY2 pairs: the first pair carries sample j
// as is and the second the average of samples j and j + 1.
TEST(DvPacking, HorizontalInterpolation411) {
  Planes p(false);
  for (int l = 0; l < 480; ++l)
    for (int j = 0; j < 180; ++j) {
      // U = 3j and V = 5j + 1 wrap modulo 256, so neighbouring samples differ and every average
      // can be told apart.
      p.u[180 * l + j] = static_cast<std::uint8_t>(3 * j);
      p.v[180 * l + j] = static_cast<std::uint8_t>(5 * j + 1);
    }
  // Averages round halves upward: (1, 2) gives 2 and (0, 255) gives 128.
  p.u[180 * 7 + 1] = 1, p.u[180 * 7 + 2] = 2;
  p.v[180 * 7 + 1] = 0, p.v[180 * 7 + 2] = 255;
  for (bool scalar : {true, false}) {
    const auto out = p.pack(false, scalar);
    const std::uint8_t* l7 = out.data() + 1440 * 7;
    EXPECT_EQ(l7[8 + 1], 1);   // pixels 4-5: U[1], V[1]
    EXPECT_EQ(l7[8 + 3], 0);
    EXPECT_EQ(l7[8 + 5], 2);   // pixels 6-7: averages of samples 1 and 2
    EXPECT_EQ(l7[8 + 7], 128);
    for (int n : {0, 7, 479}) {
      const std::uint8_t* o = out.data() + 1440 * n;
      // Pixels 716-719 carry sample 179 in both of their pairs.
      EXPECT_EQ(o[1432 + 1], (3 * 179) & 0xFF);
      EXPECT_EQ(o[1432 + 5], (3 * 179) & 0xFF);
      EXPECT_EQ(o[1432 + 3], (5 * 179 + 1) & 0xFF);
      EXPECT_EQ(o[1432 + 7], (5 * 179 + 1) & 0xFF);
      // An interior group: pair 2j plain, pair 2j + 1 averaged.
      EXPECT_EQ(o[8 * 100 + 1], 300 & 0xFF);
      EXPECT_EQ(o[8 * 100 + 5], ((300 & 0xFF) + (303 & 0xFF) + 1) >> 1);
    }
  }
}

TEST(DvPacking, SimdPackersMatchScalar) {
  const unsigned seed = 424242;
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  for (bool pal : {true, false}) {
    Planes p(pal);
    for (auto* plane : {&p.y, &p.u, &p.v})
      for (auto& b : *plane) b = static_cast<std::uint8_t>(rng());
    // Pitches of 1472 and the odd 1501 shift where each output line starts, so the SIMD paths must
    // handle lines that begin at any byte.
    for (std::ptrdiff_t pitch : {1440, 1472, 1501}) EXPECT_EQ(p.pack(pal, false, pitch), p.pack(pal, true, pitch));
  }
}

TEST(DvPacking, MacroblockStores) {
  DctBlock blocks[6];
  for (int k = 0; k < 6; ++k)
    for (int i = 0; i < 64; ++i) blocks[k].v[i] = static_cast<std::int16_t>(k == 4 || k == 5 ? i + 64 * (k - 4) : 10 * k + 1);
  {
    std::vector<std::uint8_t> y(720 * 16, 0), v(360 * 8, 0), u(360 * 8, 0);
    // Block 4 lands in the plane passed second and block 5 in the third. Luma forms a 2 x 2 grid
    // of 8 x 8 blocks at pitch 720, and chroma block entry 10 (row 1, column 2) lands at offset
    // 360 + 2.
    storeMacroblock420(blocks, y.data(), v.data(), u.data());
    EXPECT_EQ(y[0], 1);
    EXPECT_EQ(y[8], 11);
    EXPECT_EQ(y[720 * 8], 21);
    EXPECT_EQ(y[720 * 15 + 15], 31);
    EXPECT_EQ(v[360 * 7 + 7], 63);
    EXPECT_EQ(u[360 * 1 + 2], 64 + 10);
  }
  {
    std::vector<std::uint8_t> y(720 * 8, 0), v(180 * 8, 0), u(180 * 8, 0);
    storeMacroblock411(blocks, y.data(), v.data(), u.data());
    // 4:1:1 places the four luma blocks side by side across 32 pixels of 8 lines, so pixel 7 still
    // comes from block 0 and pixel 16 from block 2.
    EXPECT_EQ(y[7], 1);
    EXPECT_EQ(y[8], 11);
    EXPECT_EQ(y[16], 21);
    EXPECT_EQ(y[720 * 7 + 31], 31);
    EXPECT_EQ(v[180 * 7 + 7], 63);
  }
  {
    // Edge macroblock: colour block rows fold into 4x16, left halves on lines
    // 0-7 and right halves on lines 8-15.
    std::vector<std::uint8_t> y(720 * 16, 0), v(180 * 16, 0xEE), u(180 * 16, 0xEE);
    storeEdgeMacroblock411(blocks, y.data(), v.data(), u.data());
    EXPECT_EQ(y[8], 11);
    EXPECT_EQ(y[720 * 8], 21);
    const int expectFirst[4] = {0, 1, 2, 3}, expectSecond[4] = {8, 9, 10, 11};
    const int expectNinth[4] = {4, 5, 6, 7}, expectLast[4] = {60, 61, 62, 63};
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(v[c], expectFirst[c]);
      EXPECT_EQ(v[180 + c], expectSecond[c]);
      EXPECT_EQ(v[180 * 8 + c], expectNinth[c]);
      EXPECT_EQ(v[180 * 15 + c], expectLast[c]);
      EXPECT_EQ(u[180 * 15 + c], 64 + expectLast[c]);
    }
    // Column 4 still holds the 0xEE fill on all 16 lines, so the edge store writes only four
    // chroma columns.
    for (int line = 0; line < 16; ++line) EXPECT_EQ(v[180 * line + 4], 0xEE) << "wrote past 4 columns";
  }
}

}  // namespace
}  // namespace omfsrc::dv
