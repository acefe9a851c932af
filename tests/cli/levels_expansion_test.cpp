// --levels in the tool against levels=1 in the plug-in: the same maps for any
// pair of reference levels, and the same bytes, frame for frame, on real files
// of each pixel type.
#include "levels_expansion.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/levels_table.h"
#include "platform/host/mini_host.h"

namespace omfsrc::cli {
namespace {

using frameserver::VideoInfo;

// Odd pairs included: inverted (white below black), equal (a threshold),
// levels beyond a byte (10-bit descriptors), and the full range.
TEST(LevelsExpansion, MapsEqualThePluginsTable) {
  struct Case {
    uint32_t black, white;
  } cases[] = {{16, 235}, {0, 255}, {64, 940}, {235, 16}, {100, 100}, {0, 1}, {200000, 3}};
  for (const Case& c : cases) {
    for (PixelType type : {PixelType::YUY2, PixelType::YV12, PixelType::BGR24}) {
      SCOPED_TRACE(std::to_string(c.black) + ".." + std::to_string(c.white) + " " + pixelTypeName(type));
      VideoInfo vi{};
      vi.pixel_type = type == PixelType::YUY2   ? VideoInfo::CS_YUY2
                      : type == PixelType::YV12 ? VideoInfo::CS_YV12
                                                : VideoInfo::CS_BGR24;
      host::LevelsTable table;
      // The clip's own clamping of the stored levels.
      table.build(vi, int(std::min<uint32_t>(c.black, 65535)), 1.0,
                  int(std::min<uint32_t>(c.white, 65535)), 0, 255);
      const LevelsExpansion ours(type, c.black, c.white);
      EXPECT_EQ(ours.lumaMap(), table.lumaMap);
      if (type != PixelType::BGR24) {
        EXPECT_EQ(ours.chromaMap(), table.chromaMap);
      }
    }
  }
}

TEST(LevelsExpansion, ApplyPutsLumaAndChromaBytesThroughTheirMaps) {
  const LevelsExpansion levels(PixelType::YUY2, 16, 235);
  std::vector<uint8_t> yuy2 = {16, 16, 235, 240, 126, 128, 0, 255};
  levels.apply(yuy2.data(), yuy2.size(), {4, 1, PixelType::YUY2});
  EXPECT_EQ(yuy2, (std::vector<uint8_t>{levels.lumaMap()[16], levels.chromaMap()[16], 255,
                                        levels.chromaMap()[240], levels.lumaMap()[126], 128, 0,
                                        255}));
  // YV12 4x3: 12 luma bytes, then V and U of 2x2 each.
  const LevelsExpansion planar(PixelType::YV12, 16, 235);
  std::vector<uint8_t> yv12(12 + 8, 20);
  planar.apply(yv12.data(), yv12.size(), {4, 3, PixelType::YV12});
  for (size_t k = 0; k < yv12.size(); ++k)
    EXPECT_EQ(yv12[k], k < 12 ? planar.lumaMap()[20] : planar.chromaMap()[20]) << k;
}

// Whole frames: `omfsrc frames --levels --format raw` writes the bytes the
// plug-in serves with levels=1 (gathered row by row from the host frames).
TEST(LevelsExpansion, FramesWithLevelsEqualThePluginsFrames) {
  const std::string plugin = OMFSRC_PLUGIN_PATH;
  if (plugin.empty()) GTEST_SKIP() << "plug-in not built";
  struct Case {
    const char* file;
    int media;  // 0: the default
    // The tool writes every chroma row (planar 4:2:2, Cb then Cr) where the
    // plug-in serves YV12, whose chroma rows are the even ones, V then U.
    bool everyChromaRow;
  } cases[] = {
      {"omf2_aunc_pal_fields.omf", 0, false},  // YUY2, two fields
      {"omf2_mpg2_imx_pal.omf", 0, true},      // YV12 in the plug-in, YUV422P8 in the tool
      {"omf2_many_media.omf", 2, false},       // a media chosen by number
  };
  frameserver::MiniHost host;
  host.loadPlugin(plugin);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = std::string(OMFSRC_FIXTURES_DIR) + "/omf/" + c.file;
    // file, order, levels, info, media (0: the default)
    const frameserver::PClip clip = host.invoke("OMFInput", {path.c_str(), -1, 1, 0, c.media}).AsClip();
    const VideoInfo& vi = clip->GetVideoInfo();
    std::vector<uint8_t> expected;
    for (int n = 0; n < vi.num_frames; ++n) {
      const frameserver::PVideoFrame frame = host.getFrame(clip, n);
      auto plane = [&](int which) {
        const uint8_t* p = frame->GetReadPtr(which);
        for (int r = 0; r < frame->GetHeight(which); ++r)
          expected.insert(expected.end(), p + size_t(r) * frame->GetPitch(which),
                          p + size_t(r) * frame->GetPitch(which) + frame->GetRowSize(which));
      };
      plane(0);
      if (vi.IsYV12()) {
        plane(frameserver::PLANAR_V);
        plane(frameserver::PLANAR_U);
      }
    }

    std::string command = std::string("'") + OMFSRC_CLI_PATH + "' frames --levels --format raw -o - '" +
                          path + "'";
    if (c.media != 0) command += " --media " + std::to_string(c.media);
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<uint8_t> ours;
    uint8_t buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) ours.insert(ours.end(), buf, buf + n);
    EXPECT_EQ(pclose(p), 0);
    if (c.everyChromaRow) {
      const size_t w = size_t(vi.width), h = size_t(vi.height), cw = w / 2;
      const size_t frameBytes = w * h + 2 * cw * h;
      ASSERT_EQ(ours.size(), frameBytes * size_t(vi.num_frames));
      std::vector<uint8_t> yv12;
      for (size_t f = 0; f < size_t(vi.num_frames); ++f) {
        const uint8_t* y = ours.data() + f * frameBytes;
        const uint8_t* cb = y + w * h;
        const uint8_t* cr = cb + cw * h;
        yv12.insert(yv12.end(), y, y + w * h);
        for (const uint8_t* plane : {cr, cb})
          for (size_t r = 0; r < h; r += 2) yv12.insert(yv12.end(), plane + r * cw, plane + (r + 1) * cw);
      }
      ours.swap(yv12);
    }
    ASSERT_EQ(ours.size(), expected.size());
    EXPECT_TRUE(ours == expected);
  }
}

}  // namespace
}  // namespace omfsrc::cli
