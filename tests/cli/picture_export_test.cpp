// The y4m header values and the BT.601 still conversion.  The y4m payloads are
// checked end to end against ffmpeg in the frames command test.
#include "picture_export.h"

#include <gtest/gtest.h>

#include <vector>

namespace omfsrc {
namespace {

TEST(PictureExport, PixelAspectFromPictureAspect) {
  struct Case {
    omfRational_t aspect;
    uint32_t width, height;
    int64_t num, den;
  } cases[] = {
      {{4, 3}, 720, 576, 16, 15}, {{4, 3}, 720, 486, 9, 10}, {{4, 3}, 720, 480, 8, 9},
      {{16, 9}, 720, 576, 64, 45}, {{0, 0}, 720, 576, 0, 0},  {{4, -3}, 720, 576, 0, 0},
      {{4, 3}, 0, 576, 0, 0},
  };
  for (const Case& c : cases) {
    const PixelAspect a = pixelAspect(c.aspect, c.width, c.height);
    EXPECT_EQ(a.numerator, c.num) << c.width << "x" << c.height;
    EXPECT_EQ(a.denominator, c.den) << c.width << "x" << c.height;
  }
}

TEST(PictureExport, Y4mHeaderAndInterlacing) {
  EXPECT_EQ(y4mInterlacing(1, -1, 486), 'p');
  EXPECT_EQ(y4mInterlacing(2, -1, 288), 't');
  EXPECT_EQ(y4mInterlacing(2, -1, 243), 'b');
  EXPECT_EQ(y4mInterlacing(2, 1, 243), 't');
  EXPECT_EQ(y4mInterlacing(2, 0, 288), 'b');
  EXPECT_EQ(y4mStreamHeader(720, 576, {25, 1}, 't', {16, 15}, false),
            "YUV4MPEG2 W720 H576 F25:1 It A16:15 C422\n");
  EXPECT_EQ(y4mStreamHeader(720, 576, {0, 0}, 'p', {}, true),
            "YUV4MPEG2 W720 H576 F0:0 Ip A0:0 C420mpeg2\n");
  EXPECT_EQ(y4mFrameBytes(720, 486, false), 720u * 486 * 2);
  EXPECT_EQ(y4mFrameBytes(5, 3, true), 15u + 2 * 3 * 2);
}

TEST(PictureExport, Bt601ColoursAtTheStatedLevels) {
  // (Y, Cb, Cr) of black, white and the 75 % bars' primaries at 16..235.
  struct Case {
    uint8_t y, cb, cr;
    int r, g, b;
  } cases[] = {
      {16, 128, 128, 0, 0, 0},      {235, 128, 128, 255, 255, 255}, {65, 100, 212, 191, 0, 0},
      {112, 72, 58, 0, 191, 0},     {35, 212, 114, 0, 0, 191},      {0, 128, 128, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const uint8_t yuy2[4] = {c.y, c.cb, c.y, c.cr};
    uint8_t rgb[6];
    yuy2ToRgb(yuy2, 2, 1, VideoLevels{}, rgb);
    EXPECT_NEAR(rgb[0], c.r, 2) << int(c.y);
    EXPECT_NEAR(rgb[1], c.g, 2) << int(c.y);
    EXPECT_NEAR(rgb[2], c.b, 2) << int(c.y);
    // The same pixel served as YV12 (Y plane, V, U) converts alike.
    const uint8_t yv12[4] = {c.y, c.y, c.cr, c.cb};
    uint8_t rgb2[6];
    yv12ToRgb(yv12, 2, 1, VideoLevels{}, rgb2);
    EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 6), std::vector<uint8_t>(rgb2, rgb2 + 6));
  }
  // Full-range levels leave luma as it is.
  const uint8_t grey[4] = {100, 128, 100, 128};
  uint8_t rgb[6];
  yuy2ToRgb(grey, 2, 1, VideoLevels{0, 255, 256}, rgb);
  EXPECT_EQ(rgb[0], 100);
  EXPECT_EQ(rgb[4], 100);
}

}  // namespace
}  // namespace omfsrc
