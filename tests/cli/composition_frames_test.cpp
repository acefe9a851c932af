// omfsrc frames / snapshot --composition: the conformed picture track as y4m
// or raw rows, its cut frames equal to the fixture's raw source frames (the
// bytes the fixture was made from), one frame as a PNG; and the usage the
// options allow, with no output file left by a refusal.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/fixture_path.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

using omfsrc::test::fixture;
using omfsrc::test::runTool;
using omfsrc::test::shellQuoted;
using omfsrc::test::TempDir;
using omfsrc::test::ToolRun;

namespace {

const std::string kOmfsrc = OMFSRC_CLI_PATH;
// One 4:2:2 8-bit frame is 96 × 72 × 2 = 13824 bytes, the same in packed UYVY and in planar form.
constexpr std::size_t kW = 96, kH = 72, kFrame = kW * kH * 2;

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Frame k of a raw UYVY fixture file as 4:2:2 planes (y4m's C422 payload).
std::string planarFrame(const std::string& name, std::size_t k) {
  // The whole fixture is read again on each call.
  const std::string raw = readBytes(fixture("compositions/" + name));
  std::string f(kFrame, '\0');
  // When the fixture holds fewer than k + 1 frames, the result is empty, so the comparison fails.
  if (raw.size() < (k + 1) * kFrame) return {};
  const char* q = raw.data() + k * kFrame;
  // Each 4-byte group U Y0 V Y1 covers two pixels, 96 / 2 × 72 = 3456 groups. Y fills bytes 0 to
  // 6911, U starts at 6912 and V at 6912 + 3456 = 10368.
  for (std::size_t i = 0; i < kW / 2 * kH; ++i, q += 4) {
    f[kW * kH + i] = q[0];
    f[2 * i] = q[1];
    f[kW * kH + kW / 2 * kH + i] = q[2];
    f[2 * i + 1] = q[3];
  }
  return f;
}

}  // namespace

TEST(CompositionFrames, Y4mRawAndSnapshot) {
  TempDir tmp("omfsrc_comp_frames");
  const std::string video = shellQuoted(fixture("compositions/omf2_comp_video.omf"));
  const std::string y4m = (tmp / "v.y4m").string();
  ToolRun r = runTool(kOmfsrc, "frames " + video + " --composition 1 -q -o " + shellQuoted(y4m));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string stream = readBytes(y4m);
  const std::string header = "YUV4MPEG2 W96 H72 F25:1 Ip A1:1 C422 XCOLORRANGE=LIMITED\n";
  ASSERT_EQ(stream.compare(0, header.size(), header), 0) << stream.substr(0, 80);
  // Each y4m frame starts with the 6-byte marker "FRAME\n".
  const std::size_t frameSize = 6 + kFrame;
  // The composition's picture track is 12 frames long.
  ASSERT_EQ(stream.size(), header.size() + 12 * frameSize);
  auto frame = [&](std::size_t n) { return stream.substr(header.size() + n * frameSize + 6, kFrame); };
  // Output frame numbers differ from source frame numbers (7 from 6, 11 from 4) because the
  // composition's cuts reorder the source.
  EXPECT_EQ(frame(0), planarFrame("colour_frames_96x72_uyvy_10f.raw", 0));
  EXPECT_EQ(frame(7), planarFrame("colour_frames_96x72_uyvy_10f.raw", 6));
  EXPECT_EQ(frame(11), planarFrame("colour_frames_96x72_uyvy_10f.raw", 4));
  // Black in limited range is luma 0x10 with neutral chroma 0x80.
  std::string black(kFrame, '\x80');
  std::fill(black.begin(), black.begin() + kW * kH, '\x10');
  // Frame 4 comes from no source frame and must be black.
  EXPECT_EQ(frame(4), black);

  // Raw rows to a pipe, from --start to --end: the private effect's rendering.
  const std::string nested = shellQuoted(fixture("compositions/omf2_comp_nested.omf"));
  // --start 6 --end 6 asks for a single frame, the first of the fixture's rendering.
  r = runTool(kOmfsrc, "frames " + nested + " --composition 2 --track 1 --format raw --start 6 --end 6 -q -o - | cat");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, planarFrame("render_96x72_uyvy_3f.raw", 0));

  const std::string png = (tmp / "s.png").string();
  r = runTool(kOmfsrc, "snapshot " + nested + " 7 --composition 2 -o " + shellQuoted(png));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.empty());
  // A PNG file begins with one non-ASCII byte followed by the letters PNG.
  EXPECT_EQ(readBytes(png).substr(1, 3), "PNG");
}

TEST(CompositionFrames, RefusalsLeaveNoFile) {
  TempDir tmp("omfsrc_comp_frames");
  const std::string video = shellQuoted(fixture("compositions/omf2_comp_video.omf"));
  const std::filesystem::path out = tmp / "x";
  struct Case {
    std::string args;
    int status;
    const char* words;
  } cases[] = {
      {"frames " + video + " --track 1", 2, "--track goes with --composition"},
      {"frames " + video + " --composition 1 --format png", 2, "y4m or raw"},
      {"frames " + video + " --composition 1 --media 1", 2, "no --media"},
      {"frames " + video + " --composition 9", 1, "no composition 9"},
      {"frames " + video + " --composition 1 --track 2", 1, "no picture track 2"},
      {"frames " + shellQuoted(fixture("compositions/omf2_comp_audio.omf")) + " --composition 1", 1,
       "has no picture track"},
      {"snapshot " + video + " 12 --composition 1", 1, "outside the track"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // Every case gets the same -o path, and none may leave it behind.
    const ToolRun r = runTool(kOmfsrc, c.args + " -o " + shellQuoted(out.string()));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}
