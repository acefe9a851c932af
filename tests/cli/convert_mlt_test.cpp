// omfsrc convert --to mlt, judged by melt itself: each sound track of the
// fixture compositions, rendered alone (the other tracks' playlists hidden),
// equals the fixture's expected mixdown; the real editors' exports convert
// and render, and positions between frames are reported. Without melt
// installed the renders are skipped and say so.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/expected_sound.h"
#include "support/fixture_path.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using omfsrc::test::fixture;
using omfsrc::test::runCommand;
using omfsrc::test::runTool;
using omfsrc::test::shellQuoted;
using omfsrc::test::TempDir;
using omfsrc::test::ToolRun;
using omfsrc::test::readF32;

namespace {

const std::string kOmfsrc = OMFSRC_CLI_PATH;

bool haveMelt() { return runCommand("command -v melt >/dev/null 2>&1").status == 0; }

// Hides every playlist of the project that does not belong to track `keep`
// (each names its track in kdenlive:track_name), as a user mutes a track.
void hideAllBut(const fs::path& project, const std::string& keep) {
  std::string xml = omfsrc::test::readWholeText(project);
  const std::regex lane(R"re(<playlist id="(lane\d+)">\s*<property name="kdenlive:track_name">([^<]*)<)re");
  std::vector<std::string> hide;
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), lane); it != std::sregex_iterator(); ++it)
    if ((*it)[2] != keep) hide.push_back((*it)[1]);
  for (const std::string& id : hide) {
    const std::string from = "<track producer=\"" + id + "\" hide=\"video\"/>";
    const auto at = xml.find(from);
    ASSERT_NE(at, std::string::npos) << id;
    xml.replace(at, from.size(), "<track producer=\"" + id + "\" hide=\"both\"/>");
  }
  std::ofstream(project, std::ios::binary) << xml;
}

// melt's render of the project, as mono float samples at 48 kHz.
std::vector<float> render(const TempDir& tmp, const fs::path& project) {
  const fs::path wav = tmp / "render.wav", raw = tmp / "render.f32";
  const ToolRun r = runCommand("cd " + shellQuoted(tmp.path().string()) + " && melt " + shellQuoted(project.string()) +
                               " -consumer avformat:" + shellQuoted(wav.string()) +
                               " acodec=pcm_f32le ar=48000 ac=1 vn=1 video_off=1 >/dev/null 2>&1");
  EXPECT_EQ(r.status, 0);
  runCommand("ffmpeg -v error -y -i " + shellQuoted(wav.string()) + " -f f32le " + shellQuoted(raw.string()));
  return readF32(raw);
}

double snrDb(const std::vector<float>& expected, const std::vector<float>& got, std::size_t from) {
  double sig = 0, err = 0;
  for (std::size_t i = from; i < expected.size(); ++i) {
    const double g = i < got.size() ? got[i] : 0.0;
    sig += double(expected[i]) * expected[i];
    err += (g - expected[i]) * (g - expected[i]);
  }
  return err == 0 ? 999.0 : 10.0 * std::log10(sig / err);
}

struct TrackCase {
  const char* file;
  const char* track;
  // Samples at the start not held to the mixdown: a fade-in on the
  // timeline's first frame plays that frame at one level (there is no frame
  // before it for MLT's volume filter to ramp from).
  std::size_t from = 0;
};

class ConvertMltTrack : public ::testing::TestWithParam<TrackCase> {};

}  // namespace

TEST_P(ConvertMltTrack, RendersAsTheExpectedMixdown) {
  if (!haveMelt()) GTEST_SKIP() << "melt is not installed: the project is not rendered";
  const TrackCase c = GetParam();
  TempDir tmp("omfsrc_convert_mlt");
  const fs::path project = tmp / "edit.mlt";
  const std::string omf = fixture(std::string("compositions/") + c.file + ".omf");
  const ToolRun run = runTool(kOmfsrc, "convert " + shellQuoted(omf) + " --to mlt " + shellQuoted(project.string()) + " -q");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.empty());
  EXPECT_TRUE(fs::is_directory(tmp / "edit_media"));
  hideAllBut(project, c.track);
  const std::vector<float> got = render(tmp, project);
  const std::vector<float> expected = readF32(fixture(std::string("compositions/") + c.file + "." + c.track + ".f32"));
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_GE(snrDb(expected, got, c.from), 60.0);
  // Every clip on its frame, every fade within a part in 10^4 of its curve.
  std::size_t off = 0, first = 0;
  for (std::size_t i = c.from; i < expected.size() && i < got.size(); ++i)
    if (std::fabs(got[i] - expected[i]) > 1e-4f && off++ == 0) first = i;
  EXPECT_EQ(off, 0u) << "first at sample " << first;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ConvertMltTrack,
                         ::testing::Values(TrackCase{"omf2_comp_audio", "A1"}, TrackCase{"omf2_comp_audio", "A2"},
                                           TrackCase{"omf1_comp_audio", "A1", 800}, TrackCase{"omf1_comp_audio", "A2"},
                                           TrackCase{"omf2_comp_video", "A1"}, TrackCase{"omf2_comp_video", "A2"},
                                           TrackCase{"omf2_comp_linked", "A1"}, TrackCase{"omf2_comp_linked", "A2"}),
                         [](const auto& info) { return std::string(info.param.file) + "_" + info.param.track; });

// Real editors' exports: melt renders them with sound in them, and where a
// position falls between frames (Pro Tools at 29.97 fps) the tool says so
// and how it rounded.
TEST(ConvertMlt, RealExportsRenderAndSayWhatWasRounded) {
  if (!haveMelt()) GTEST_SKIP() << "melt is not installed: the projects are not rendered";
  for (const char* name : {"ProTools9-Sample02.omf", "Auditioncs55-s01.omf", "LogicPro-omfv1.OMF"}) {
    SCOPED_TRACE(name);
    TempDir tmp("omfsrc_convert_mlt");
    const fs::path project = tmp / "real.mlt";
    const ToolRun run = runTool(kOmfsrc, "convert " + shellQuoted(fixture(std::string("real/") + name)) + " --to mlt " +
                                             shellQuoted(project.string()) + " -q");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("falls between frames"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("rounded to frame"), std::string::npos);
    const std::vector<float> got = render(tmp, project);
    float peak = 0;
    for (float v : got) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 1e-5f);
  }
}

// Refusals leave nothing behind; --force replaces both the project and its
// media folder.
TEST(ConvertMlt, RefusalsAndForce) {
  TempDir tmp("omfsrc_convert_mlt");
  const std::string omf = shellQuoted(fixture("compositions/omf2_comp_audio.omf"));
  std::ofstream(tmp / "taken.mlt") << "mine";
  fs::create_directories(tmp / "busy_media");
  std::ofstream(tmp / "busy_media" / "keep.txt") << "mine";
  struct Case {
    std::string target;
    const char* words;
  };
  const Case cases[] = {{"taken.mlt", "exists (give --force"}, {"busy.mlt", "exists and is not empty"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const ToolRun r = runTool(kOmfsrc, "convert " + omf + " --to mlt " + shellQuoted((tmp / c.target).string()));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
  }
  EXPECT_EQ(omfsrc::test::readWholeText(tmp / "taken.mlt"), "mine");
  EXPECT_FALSE(fs::exists(tmp / "taken_media"));
  EXPECT_FALSE(fs::exists(tmp / "busy.mlt"));
  const ToolRun usage = runTool(kOmfsrc, "convert " + omf + " --to kdenlive " + shellQuoted((tmp / "x.mlt").string()));
  EXPECT_EQ(usage.status, 2);
  EXPECT_NE(usage.err.find("--to must be ardour or mlt"), std::string::npos);

  const ToolRun forced = runTool(kOmfsrc, "convert " + omf + " --to mlt " + shellQuoted((tmp / "taken.mlt").string()) + " --force -q");
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_NE(omfsrc::test::readWholeText(tmp / "taken.mlt").find("<mlt "), std::string::npos);
  EXPECT_TRUE(fs::exists(tmp / "taken_media" / "omfsrc-notes.txt"));
  std::size_t hidden = 0;
  for (const auto& e : fs::directory_iterator(tmp.path())) hidden += e.path().filename().string()[0] == '.' ? 1 : 0;
  EXPECT_EQ(hidden, 0u) << "a temporary folder was left behind";
}

// The picture track of omf2_comp_video rendered by melt to y4m: every cut
// frame equals its source frame exactly (all three planes), the filler is
// black, and the 2-frame dissolve follows the fixture's rule: output frame
// 9 is source frame 8 (level 0), frame 10 an even mix of source frames 9
// and 3, (A + B) / 2 per component within the rounding of melt's blend.
TEST(ConvertMlt, PictureFramesFollowTheFixturesFrameList) {
  if (!haveMelt()) GTEST_SKIP() << "melt is not installed: the project is not rendered";
  TempDir tmp("omfsrc_convert_mlt");
  const fs::path project = tmp / "video.mlt", y4m = tmp / "video.y4m";
  const ToolRun run = runTool(kOmfsrc, "convert " + shellQuoted(fixture("compositions/omf2_comp_video.omf")) +
                                           " --to mlt " + shellQuoted(project.string()) + " -q");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::exists(tmp / "video_media" / "1_colour_frames.mkv"));
  const ToolRun melt = runCommand("cd " + shellQuoted(tmp.path().string()) + " && melt " + shellQuoted(project.string()) +
                                  " -consumer avformat:" + shellQuoted(y4m.string()) + " >/dev/null 2>&1");
  ASSERT_EQ(melt.status, 0);
  const std::string out = omfsrc::test::readWholeText(y4m);
  const std::string raw = omfsrc::test::readWholeText(fixture("compositions/colour_frames_96x72_uyvy_10f.raw"));
  constexpr std::size_t W = 96, H = 72, kFrame = W * H * 2;
  ASSERT_EQ(out.rfind("YUV4MPEG2 W96 H72 F25:1", 0), 0u) << out.substr(0, 60);
  EXPECT_NE(out.substr(0, out.find('\n')).find("C422"), std::string::npos);
  // Output frames as planar Y, Cb, Cr; source frames from the UYVY bytes.
  std::vector<std::string> frames;
  for (std::size_t p = out.find('\n') + 1; p < out.size();) {
    const std::size_t data = out.find('\n', p) + 1;
    frames.push_back(out.substr(data, kFrame));
    p = data + kFrame;
  }
  auto source = [&](int k) {
    std::string planar(kFrame, '\0');
    const std::string f = raw.substr(static_cast<std::size_t>(k) * kFrame, kFrame);
    for (std::size_t i = 0; i < W * H / 2; ++i) {
      planar[2 * i] = f[4 * i + 1];
      planar[2 * i + 1] = f[4 * i + 3];
      planar[W * H + i] = f[4 * i];
      planar[W * H + W * H / 2 + i] = f[4 * i + 2];
    }
    return planar;
  };
  ASSERT_EQ(frames.size(), 12u);
  const int cut[] = {0, 1, 2, 3, -1, -1, 5, 6, 7, 8, -2, 4};  // -1 black, -2 the mix
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE("output frame " + std::to_string(i));
    const std::string& got = frames[static_cast<std::size_t>(i)];
    if (cut[i] >= 0) {
      EXPECT_TRUE(got == source(cut[i]));
    } else if (cut[i] == -1) {
      EXPECT_EQ(got, std::string(W * H, '\x10') + std::string(W * H, '\x80'));
    } else {
      const std::string a = source(9), b = source(3);
      int worst = 0;
      for (std::size_t j = 0; j < kFrame; ++j) {
        const int mix = (static_cast<unsigned char>(a[j]) + static_cast<unsigned char>(b[j]) + 1) / 2;
        worst = std::max(worst, std::abs(static_cast<unsigned char>(got[j]) - mix));
      }
      EXPECT_LE(worst, 2);
    }
  }
}
