// omfsrc export --composition: the streams asked for, as ffprobe finds them
// (lossless picture at the track's rate, the stereo mix, one named stream per
// sound track, the timecode track's start), and what ffmpeg decodes from
// them: the conformed frames, and each track's expected mixdown.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/fixture_path.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

using omfsrc::test::fixture;
using omfsrc::test::runCommand;
using omfsrc::test::runTool;
using omfsrc::test::shellQuoted;
using omfsrc::test::TempDir;
using omfsrc::test::ToolRun;

namespace {

const std::string kOmfsrc = OMFSRC_CLI_PATH;

// Reinterprets the bytes as host floats, four bytes each; any trailing bytes past a multiple of 4
// are dropped.
std::vector<float> floats(const std::string& bytes) {
  std::vector<float> s(bytes.size() / 4);
  std::memcpy(s.data(), bytes.data(), s.size() * 4);
  return s;
}

// Reads the whole file; a file that cannot be opened yields an empty string.
std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(CompositionExport, StreamsAskedForInMatroskaAndQuickTime) {
  // The test is skipped when either ffprobe or ffmpeg is missing from PATH.
  if (std::system("command -v ffprobe >/dev/null && command -v ffmpeg >/dev/null") != 0) GTEST_SKIP() << "no ffmpeg";
  TempDir tmp("omfsrc_comp_export");
  const std::string omf = fixture("compositions/omf2_comp_video.omf");
  // The conformed frames as the tool writes them, for the round trip.
  ToolRun frames = runTool(kOmfsrc, "frames " + shellQuoted(omf) + " --composition 1 --format raw -q -o - | cat");
  ASSERT_EQ(frames.status, 0) << frames.err;
  // The output is 12 frames of 96 × 72 pixels at 2 bytes per pixel (4:2:2, 8-bit), 165888 bytes in
  // all.
  ASSERT_EQ(frames.out.size(), 12u * 96 * 72 * 2);

  for (const char* ext : {".mkv", ".mov"}) {
    SCOPED_TRACE(ext);
    const std::string out = (tmp / (std::string("v") + ext)).string();
    ToolRun r = runTool(kOmfsrc, "export " + shellQuoted(omf) + " --composition 1 -o " + shellQuoted(out));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.empty());

    // Besides each stream's shape, the probe asks for the tags that carry the stream names and any
    // timecode, on both the streams and the container.
    const ToolRun probe = runCommand("ffprobe -v error -show_entries stream=codec_type,codec_name,pix_fmt,width,height,"
                                     "r_frame_rate,channels,sample_rate:stream_tags=title,handler_name,timecode:"
                                     "format_tags=timecode -of json " + shellQuoted(out));
    ASSERT_EQ(probe.status, 0) << probe.err;
    const auto j = nlohmann::json::parse(probe.out);
    const auto& s = j.at("streams");
    // At least four streams are expected: video, the mix, A1 and A2. A timecode track may add one
    // more.
    ASSERT_GE(s.size(), 4u);
    EXPECT_EQ(s[0].value("codec_type", ""), "video");
    const std::string codec = s[0].value("codec_name", "");
    EXPECT_TRUE(codec == "ffv1" || codec == "rawvideo") << codec;  // lossless either way
    EXPECT_EQ(s[0].value("pix_fmt", ""), "yuv422p");
    EXPECT_EQ(s[0].value("r_frame_rate", ""), "25/1");
    // The stereo mix, then each sound track alone, named after it.
    const char* names[] = {"mix", "A1", "A2"};
    const int channels[] = {2, 1, 1};
    for (int k = 0; k < 3; ++k) {
      // The audio streams follow the video stream at indices 1 to 3.
      const auto& a = s[static_cast<size_t>(k + 1)];
      EXPECT_EQ(a.value("codec_type", ""), "audio");
      EXPECT_EQ(a.value("channels", 0), channels[k]);
      EXPECT_EQ(a.value("sample_rate", ""), "48000");
      const auto tags = a.value("tags", nlohmann::json::object());
      // Matroska carries a stream's name as its title tag, QuickTime as handler_name.
      EXPECT_EQ(tags.value(std::string(ext) == ".mkv" ? "title" : "handler_name", ""), names[k]);
    }
    // The timecode track's start, 10:00:00:00, on the video stream or a
    // timecode track of its own.
    EXPECT_NE(probe.out.find("10:00:00:00"), std::string::npos);

    // The first video stream is decoded to planar 4:2:2 bytes, the same layout that frames
    // --format raw writes.
    const ToolRun video = runCommand("ffmpeg -nostdin -v error -i " + shellQuoted(out) +
                                     " -map 0:v:0 -f rawvideo -pix_fmt yuv422p -");
    ASSERT_EQ(video.status, 0) << video.err;
    EXPECT_TRUE(video.out == frames.out) << "the decoded picture differs from the conformed frames";
    // 0:a:0 is the mix, so audio streams 1 and 2 are tracks A1 and A2, matching the fixture suffix
    // t.
    for (int t = 1; t <= 2; ++t) {
      const ToolRun sound = runCommand("ffmpeg -nostdin -v error -i " + shellQuoted(out) + " -map 0:a:" +
                                       std::to_string(t) + " -f f32le -");
      ASSERT_EQ(sound.status, 0) << sound.err;
      const std::vector<float> got = floats(sound.out);
      const std::vector<float> want =
          floats(readBytes(fixture("compositions/omf2_comp_video.A" + std::to_string(t) + ".f32")));
      // A length mismatch stops the comparison before the loop indexes past the shorter vector.
      ASSERT_EQ(got.size(), want.size());
      double worst = 0;
      for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::fabs(double(got[i]) - want[i]));
      EXPECT_LE(worst, 1e-6);
    }
  }
}

// A composition of sound alone (a sound editor's handoff) exports its mix
// and tracks without a picture.
TEST(CompositionExport, SoundOnlyComposition) {
  // The test is skipped when either ffprobe or ffmpeg is missing from PATH.
  if (std::system("command -v ffprobe >/dev/null && command -v ffmpeg >/dev/null") != 0) GTEST_SKIP() << "no ffmpeg";
  TempDir tmp("omfsrc_comp_export");
  const std::string out = (tmp / "a.mkv").string();
  const ToolRun r = runTool(kOmfsrc, "export " + shellQuoted(fixture("compositions/omf2_comp_audio.omf")) +
                                         " --composition 1 -o " + shellQuoted(out));
  ASSERT_EQ(r.status, 0) << r.err;
  const ToolRun probe = runCommand("ffprobe -v error -show_entries stream=codec_type,channels:stream_tags=title -of json " +
                                   shellQuoted(out));
  // Exactly three streams: the mix and two tracks, with no video stream.
  const auto s = nlohmann::json::parse(probe.out).at("streams");
  ASSERT_EQ(s.size(), 3u);
  const char* names[] = {"mix", "A1", "A2"};
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(s[k].value("codec_type", ""), "audio");
    EXPECT_EQ(s[k].value("channels", 0), k == 0 ? 2 : 1);
    EXPECT_EQ(s[k].value("tags", nlohmann::json::object()).value("title", ""), names[k]);
  }
  // Audio stream 2 is track A2, since stream 0 is the mix.
  const ToolRun a2 = runCommand("ffmpeg -nostdin -v error -i " + shellQuoted(out) + " -map 0:a:2 -f f32le -");
  const std::vector<float> got = floats(a2.out);
  const std::vector<float> want = floats(readBytes(fixture("compositions/omf2_comp_audio.A2.f32")));
  ASSERT_EQ(got.size(), want.size());
  double worst = 0;
  for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::fabs(double(got[i]) - want[i]));
  EXPECT_LE(worst, 1e-6);

  // Without its sound it has nothing to write.
  const std::string none = (tmp / "none.mkv").string();
  // With --no-audio a sound-only composition has no stream left, and the refusal must name the
  // missing picture track.
  const ToolRun refused = runTool(kOmfsrc, "export " + shellQuoted(fixture("compositions/omf2_comp_audio.omf")) +
                                               " --composition 1 --no-audio -o " + shellQuoted(none));
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("has no picture track"), std::string::npos) << refused.err;
  EXPECT_FALSE(std::filesystem::exists(none));
}

// Every case here fails before any output, so this test runs without ffmpeg.
TEST(CompositionExport, RefusalsLeaveNoFile) {
  TempDir tmp("omfsrc_comp_export");
  const std::string omf = shellQuoted(fixture("compositions/omf2_comp_video.omf"));
  struct Case {
    std::string args;
    const char* out;
    int status;
    const char* words;
  } cases[] = {
      {"--composition 1", "x.mp4", 2, ".mkv (Matroska) or .mov"},
      {"--track 1", "x.mkv", 2, "--track goes with --composition"},
      {"--composition 1 --audio 2", "x.mkv", 2, "takes no --media"},
      {"--composition 3", "x.mkv", 1, "no composition 3"},
      {"--composition 1 --track 3", "x.mkv", 1, "no picture track 3"},
  };
  // Each case writes to its own output name, which must not exist after the refusal.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::filesystem::path out = tmp / c.out;
    const ToolRun r = runTool(kOmfsrc, "export " + omf + " " + c.args + " -o " + shellQuoted(out.string()));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}
