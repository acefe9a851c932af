// Served YUY2 and YV12 pictures unpacked into planes with a stride (an
// encoder's frame) or back to back (y4m): every sample where the raw bytes
// put it, odd widths included, and nothing written past a row's samples.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "convert/picture_convert.h"

namespace omfsrc {
namespace {

constexpr uint8_t kGuard = 0xEE;
constexpr size_t kPad = 5;  // stride beyond the row's samples, left untouched

struct Planes {
  std::vector<uint8_t> bytes[3];
  PlanarView view;
  Planes(size_t w, size_t cw, size_t rows, size_t chromaRows) {
    const size_t widths[3] = {w, cw, cw};
    const size_t heights[3] = {rows, chromaRows, chromaRows};
    for (int k = 0; k < 3; ++k) {
      bytes[k].assign((widths[k] + kPad) * heights[k], kGuard);
      view.plane[k] = bytes[k].data();
      view.stride[k] = widths[k] + kPad;
    }
  }
  uint8_t at(int k, size_t r, size_t x) const { return bytes[k][r * view.stride[k] + x]; }
  bool guardsKept(int k, size_t width, size_t rows) const {
    for (size_t r = 0; r < rows; ++r)
      for (size_t x = width; x < view.stride[k]; ++x)
        if (at(k, r, x) != kGuard) return false;
    return true;
  }
};

TEST(PlanarUnpack, Yuy2ToPlanar422WithStridesAndOddWidths) {
  for (uint32_t w : {1u, 2u, 5u, 8u}) {
    SCOPED_TRACE(w);
    const uint32_t h = 3;
    std::vector<uint8_t> src(size_t{2} * w * h);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7 + 1);
    const size_t cw = (w + 1) / 2;
    Planes p(w, cw, h, h);
    yuy2ToPlanar422(src.data(), w, h, p.view);
    for (size_t r = 0; r < h; ++r) {
      const uint8_t* s = src.data() + r * 2 * w;
      for (size_t x = 0; x < w; ++x) EXPECT_EQ(p.at(0, r, x), s[2 * x]);
      for (size_t k = 0; k < cw; ++k) {
        EXPECT_EQ(p.at(1, r, k), s[4 * k + 1]);
        EXPECT_EQ(p.at(2, r, k), 2 * k + 1 < w ? s[4 * k + 3] : 128);
      }
    }
    EXPECT_TRUE(p.guardsKept(0, w, h) && p.guardsKept(1, cw, h) && p.guardsKept(2, cw, h));
  }
}

TEST(PlanarUnpack, Yv12ToPlanar420SwapsTheChromaPlanesAndPadsAnOddWidth) {
  for (uint32_t w : {1u, 4u, 5u}) {
    for (uint32_t h : {2u, 3u}) {
      SCOPED_TRACE(testing::Message() << w << "x" << h);
      const size_t sw = w / 2, cw = (w + 1) / 2, ch = (h + 1) / 2;
      std::vector<uint8_t> src(size_t{w} * h + 2 * sw * ch);
      for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 11 + 3);
      const uint8_t* v = src.data() + size_t{w} * h;  // YV12 keeps V before U
      const uint8_t* u = v + sw * ch;
      Planes p(w, cw, h, ch);
      yv12ToPlanar420(src.data(), w, h, p.view);
      for (size_t r = 0; r < h; ++r)
        for (size_t x = 0; x < w; ++x) EXPECT_EQ(p.at(0, r, x), src[r * w + x]);
      for (size_t r = 0; r < ch; ++r)
        for (size_t k = 0; k < cw; ++k) {
          const size_t from = k < sw ? k : sw - 1;  // the padded column repeats its neighbour
          EXPECT_EQ(p.at(1, r, k), sw == 0 ? 128 : u[r * sw + from]);
          EXPECT_EQ(p.at(2, r, k), sw == 0 ? 128 : v[r * sw + from]);
        }
      EXPECT_TRUE(p.guardsKept(0, w, h) && p.guardsKept(1, cw, ch) && p.guardsKept(2, cw, ch));
    }
  }
}

}  // namespace
}  // namespace omfsrc
