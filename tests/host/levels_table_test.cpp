// LevelsTable: the maps for the documented level pairs, and in-place
// application to each pixel type with padding left untouched.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "host/levels_table.h"
#include "platform/host/mini_host.h"

namespace omfsrc::host {
namespace {

using frameserver::FrameOptions;
using frameserver::MiniHost;
using frameserver::PLANAR_U;
using frameserver::PLANAR_V;
using frameserver::VideoInfo;

// Builds a VideoInfo that carries only a pixel type and a size. The map tests leave the size at 0,
// and only the apply test passes real dimensions.
VideoInfo infoFor(int pixelType, int width = 0, int height = 0) {
  VideoInfo vi;
  vi.pixel_type = pixelType;
  vi.width = width;
  vi.height = height;
  return vi;
}

// Index v + 320 holds v clamped to 0..255. For example, v = -320 reads index 0 and gives 0, v = 1
// reads 321 and gives 1, v = 255 reads 575 and gives 255, and v = 575 reads 895 and still gives
// 255. So the table spans at least 896 entries.
TEST(LevelsTable, ClampTableIsBiasedBy320) {
  LevelsTable t;
  EXPECT_EQ(t.clampTable[0], 0);
  EXPECT_EQ(t.clampTable[320], 0);
  EXPECT_EQ(t.clampTable[321], 1);
  EXPECT_EQ(t.clampTable[575], 255);
  EXPECT_EQ(t.clampTable[895], 255);
}

// Each case checks chosen sample points rather than whole maps. For 16/235, luma 126 gives (126 -
// 16) * 255 / 219 = 128.08, which becomes 128, and chroma 240 gives 128 + (112 * 255 + 109) / 219
// = 258, clamped to 255, while chroma 128 stays at 128.
TEST(LevelsTable, MapsForReferenceLevels) {
  using Points = std::vector<std::pair<int, int>>;  // {input, expected output}
  struct Case {
    int black, white;
    Points luma, chroma;
  };
  // range yields every input from..to inclusive, all with the same expected output; join appends b
  // to a copy of a.
  auto range = [](int from, int to, int value) {
    Points p;
    for (int i = from; i <= to; ++i) p.push_back({i, value});
    return p;
  };
  auto join = [](Points a, const Points& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {16, 235,
       join(join(range(0, 16, 0), range(235, 255, 255)), {{17, 1}, {126, 128}, {128, 130}, {234, 254}}),
       {{16, 0}, {18, 1}, {126, 127}, {127, 128}, {128, 128}, {129, 129}, {130, 130}, {235, 253},
        {240, 255}}},
      {0, 254, {{0, 0}, {127, 128}, {253, 254}, {254, 255}, {255, 255}},
       {{0, 0}, {1, 1}, {127, 128}, {128, 128}, {129, 129}, {254, 254}, {255, 255}}},
      // Equal levels: a hard threshold (range taken as 1).
      {16, 16, join(range(0, 16, 0), range(17, 255, 255)),
       join(join(range(0, 127, 0), {{128, 128}}), range(129, 255, 255))},
      // White below black inverts both maps.
      {235, 16, join(join(range(0, 16, 255), range(235, 255, 0)), {{17, 254}, {128, 125}, {234, 1}}),
       {{0, 255}, {127, 129}, {128, 128}, {129, 128}, {255, 0}}},
  };
  // Both YUY2 and YV12 must produce the same luma and chroma maps for the same levels.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "black " << c.black << " white " << c.white);
    for (int pixelType : {VideoInfo::CS_YUY2, VideoInfo::CS_YV12}) {
      LevelsTable t;
      // The arguments are black, gamma 1.0, white, and the output range 0..255.
      t.build(infoFor(pixelType), c.black, 1.0, c.white, 0, 255);
      for (auto [in, out] : c.luma) EXPECT_EQ(t.lumaMap[in], out) << "luma " << in;
      for (auto [in, out] : c.chroma) EXPECT_EQ(t.chromaMap[in], out) << "chroma " << in;
    }
    // RGB: one map for every byte, the same curve as luma; chroma untouched.
    LevelsTable rgb;
    // The filler 77 shows afterwards that an RGB build never writes chromaMap.
    rgb.chromaMap.fill(77);
    rgb.build(infoFor(VideoInfo::CS_BGR24), c.black, 1.0, c.white, 0, 255);
    for (auto [in, out] : c.luma) EXPECT_EQ(rgb.lumaMap[in], out) << "rgb " << in;
    EXPECT_EQ(rgb.chromaMap[0], 77);
  }
}

// An output range far outside a byte must still leave every entry in 0..255: input 0 maps near
// -100000 and is clamped to 0, and input 255 maps near 100000 and is clamped to 255.
TEST(LevelsTable, OutputRangeOutsideByteStaysInBounds) {
  LevelsTable t;
  t.build(infoFor(VideoInfo::CS_BGR24), 0, 1.0, 255, -100000, 100000);
  EXPECT_EQ(t.lumaMap[0], 0);
  EXPECT_EQ(t.lumaMap[255], 255);
  t.build(infoFor(VideoInfo::CS_YUY2), 0, 0.0, 255, -100000, 100000);  // gamma 0: exponent inf
  EXPECT_EQ(t.lumaMap[0], 0);
}

// A recognisable map: luma adds 1, chroma adds 2 (mod 256).
LevelsTable markerTable() {
  // Each entry wraps through the uint8_t cast, so lumaMap[255] is 0 and chromaMap[254] is 0.
  LevelsTable t;
  for (int i = 0; i < 256; ++i) {
    t.lumaMap[i] = static_cast<uint8_t>(i + 1);
    t.chromaMap[i] = static_cast<uint8_t>(i + 2);
  }
  return t;
}

// Gives each plane, row and column its own byte, wrapping mod 256, so a shifted sample can be
// traced back to its position.
uint8_t seed(int plane, int r, int i) { return static_cast<uint8_t>(plane * 31 + r * 7 + i); }

// Every visible byte must come out as its seed plus the luma or chroma marker, and every padding
// byte must keep the host's fill.
TEST(LevelsTable, ApplyMapsEverySampleAndLeavesPaddingAlone) {
  struct Case {
    const char* name;
    int pixelType;
    int width, height;
  };
  const Case cases[] = {
      {"YUY2", VideoInfo::CS_YUY2, 10, 3},
      {"YV12", VideoInfo::CS_YV12, 12, 4},
      {"BGR24", VideoInfo::CS_BGR24, 5, 3},
  };
  const LevelsTable t = markerTable();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The options are a pitch alignment of 16, 21 extra pitch bytes and a padding fill of 0xAB.
    MiniHost host(FrameOptions{16, 21, 0xAB});  // pitch always beyond the row
    const VideoInfo vi = infoFor(c.pixelType, c.width, c.height);
    auto frame = host.NewVideoFrame(vi);
    // YV12 has three planes, while the packed types use only plane 0.
    const std::vector<int> planes =
        vi.IsPlanar() ? std::vector<int>{0, PLANAR_U, PLANAR_V} : std::vector<int>{0};
    // Seeds are written only inside the row size, so the bytes past it keep the 0xAB fill.
    for (int plane : planes)
      for (int r = 0; r < frame->GetHeight(plane); ++r)
        for (int i = 0; i < frame->GetRowSize(plane); ++i)
          frame->GetWritePtr(plane)[r * frame->GetPitch(plane) + i] = seed(plane, r, i);

    t.apply(frame, vi, frame->GetWritePtr());

    for (int plane : planes) {
      // Without padding beyond the row, the padding check below would test nothing.
      ASSERT_GT(frame->GetPitch(plane), frame->GetRowSize(plane));
      for (int r = 0; r < frame->GetHeight(plane); ++r) {
        const uint8_t* row = frame->GetReadPtr(plane) + r * frame->GetPitch(plane);
        for (int i = 0; i < frame->GetPitch(plane); ++i) {
          int want;
          // In YUY2 the bytes run Y U Y V, so even offsets are luma and odd offsets are chroma. A
          // want above 255 is wrapped by the cast, the same way markerTable wraps.
          if (i >= frame->GetRowSize(plane))
            want = 0xAB;  // padding
          else if (c.pixelType == VideoInfo::CS_YUY2)
            want = seed(plane, r, i) + (i % 2 == 0 ? 1 : 2);  // even luma, odd chroma
          else if (c.pixelType == VideoInfo::CS_YV12)
            want = seed(plane, r, i) + (plane == 0 ? 1 : 2);
          else
            want = seed(plane, r, i) + 1;  // B, G and R alike
          ASSERT_EQ(row[i], static_cast<uint8_t>(want)) << "plane " << plane << " row " << r << " byte " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace omfsrc::host
