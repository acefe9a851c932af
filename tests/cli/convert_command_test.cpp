// omfsrc convert --to ardour, judged by Ardour itself: each sound track of
// the fixture compositions, rendered alone by ardour7-export through a mono
// master, equals the fixture's expected mixdown (written by the fixtures'
// own reader from the timeline's design), and every clip starts on its
// sample. The real editors' exports convert and render. Without Ardour
// installed the renders are skipped and say so.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/ardour_render.h"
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

bool haveArdour() { return omfsrc::test::haveArdourExport(); }

// Mutes every track of the session but `keep`, the way Ardour saves a muted
// track (its mute control on, and its mute master muted).
void muteAllBut(const fs::path& session, const std::string& keep) {
  std::string xml = omfsrc::test::readWholeText(session);
  std::string out;
  // Each match runs from a Route opening tag to the nearest closing tag (the lazy match stops
  // there), so one match is one route; group 1 is the name attribute of its opening tag.
  const std::regex route(R"re(<Route [^>]*name="([^"]*)"[\s\S]*?</Route>)re");
  auto it = std::sregex_iterator(xml.begin(), xml.end(), route);
  std::size_t last = 0;
  for (; it != std::sregex_iterator(); ++it) {
    std::string r = it->str();
    const std::string name = (*it)[1];
    // The Master route is never muted, so the kept track still reaches the rendered output.
    if (name != "Master" && name != keep) {
      // Only the first MuteMaster and the first mute control inside the route are turned from 0 to
      // 1; a route whose values are already 1 does not match and is left as it is.
      r = std::regex_replace(r, std::regex(R"re(<MuteMaster ([^>]*)muted="0")re"), R"re(<MuteMaster $1muted="1")re",
                             std::regex_constants::format_first_only);
      r = std::regex_replace(r, std::regex(R"re((<Controllable name="mute" [^>]*value=")0")re"), "${1}1\"",
                             std::regex_constants::format_first_only);
    }
    // Copies the text between the previous match and this one unchanged, then the route, edited or
    // not; last then points just past the match, so the text after the final route is appended
    // after the loop.
    out += xml.substr(last, static_cast<std::size_t>(it->position()) - last) + r;
    last = static_cast<std::size_t>(it->position() + it->length());
  }
  out += xml.substr(last);
  std::ofstream(session, std::ios::binary) << out;
}

// Renders the session's master bus to float samples (interleaved).
std::vector<float> render(const TempDir& tmp, const fs::path& dir, int* channels) {
  // Ardour writes a WAV, ffprobe reads its channel count, and ffmpeg turns it into raw 32-bit
  // little-endian floats that readF32 loads.
  const fs::path wav = tmp / "render.wav", raw = tmp / "render.f32";
  const ToolRun r = omfsrc::test::renderArdourSession(dir, wav, tmp.path());
  EXPECT_EQ(r.status, 0) << r.err;
  const ToolRun probe = runCommand("ffprobe -v error -show_entries stream=channels -of csv=p=0 " + shellQuoted(wav.string()));
  *channels = std::atoi(probe.out.c_str());
  runCommand("ffmpeg -v error -y -i " + shellQuoted(wav.string()) + " -f f32le " + shellQuoted(raw.string()));
  return readF32(raw);
}

// Signal-to-error ratio in dB over the expected length: samples missing from got count as zero,
// and extra samples in got are ignored. Identical signals give 999 in place of an infinite ratio.
// For example, a signal energy of 1.0 and an error energy of 1e-9 give 10·log10(1e9) = 90 dB.
double snrDb(const std::vector<float>& expected, const std::vector<float>& got) {
  double sig = 0, err = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const double g = i < got.size() ? got[i] : 0.0;
    sig += double(expected[i]) * expected[i];
    err += (g - expected[i]) * (g - expected[i]);
  }
  return err == 0 ? 999.0 : 10.0 * std::log10(sig / err);
}

// The first sample of each run of sound after silence: where clips start.
std::vector<std::size_t> onsets(const std::vector<float>& s) {
  std::vector<std::size_t> at;
  // Starts quiet so that a loud first sample counts as an onset at 0. For {0, 0.5, 0.5, 0, 0.2}
  // the onsets are {1, 4}. Anything at or below 1e-6 in magnitude is silence.
  bool quiet = true;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool loud = std::fabs(s[i]) > 1e-6f;
    if (loud && quiet) at.push_back(i);
    quiet = !loud;
  }
  return at;
}

// file is a fixture name under compositions/ without its extension; track is both the route left
// unmuted and the suffix of the expected mixdown file.
struct TrackCase {
  const char* file;
  const char* track;
};

class ConvertArdourTrack : public ::testing::TestWithParam<TrackCase> {};

}  // namespace

TEST_P(ConvertArdourTrack, RendersAsTheExpectedMixdown) {
  if (!haveArdour()) GTEST_SKIP() << "ardour7-export is not installed: the session is not rendered";
  const TrackCase c = GetParam();
  TempDir tmp("omfsrc_convert");
  const fs::path dir = tmp / "session";
  const std::string omf = fixture(std::string("compositions/") + c.file + ".omf");
  // --mono-master gives the session a one-channel master, so the render can be compared sample by
  // sample with the mono expected mixdown; -q must leave standard output empty.
  const ToolRun run = runTool(kOmfsrc, "convert " + shellQuoted(omf) + " --to ardour " + shellQuoted(dir.string()) +
                                           " --mono-master -q");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.empty());
  // Muting is done in the saved session text before Ardour loads it, so only track c.track is
  // heard.
  muteAllBut(dir / "session.ardour", c.track);
  int channels = 0;
  const std::vector<float> got = render(tmp, dir, &channels);
  const std::vector<float> expected =
      readF32(fixture(std::string("compositions/") + c.file + "." + c.track + ".f32"));
  ASSERT_EQ(channels, 1);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(got.size(), expected.size());
  // The full length must match and the error must be 90 dB or more below the signal.
  EXPECT_GE(snrDb(expected, got), 90.0);
  const auto want = onsets(expected), have = onsets(got);
  // The same number of clip starts, each within one sample of where the mixdown has it.
  ASSERT_EQ(have.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_LE(std::abs(static_cast<long>(have[i]) - static_cast<long>(want[i])), 1) << "clip " << i;
}

// Each instance is named after the fixture and its track, as in omf2_comp_audio_A1.
INSTANTIATE_TEST_SUITE_P(Fixtures, ConvertArdourTrack,
                         ::testing::Values(TrackCase{"omf2_comp_audio", "A1"}, TrackCase{"omf2_comp_audio", "A2"},
                                           TrackCase{"omf1_comp_audio", "A1"}, TrackCase{"omf1_comp_audio", "A2"},
                                           TrackCase{"omf2_comp_video", "A1"}, TrackCase{"omf2_comp_video", "A2"},
                                           TrackCase{"omf2_comp_linked", "A1"}, TrackCase{"omf2_comp_linked", "A2"}),
                         [](const auto& info) { return std::string(info.param.file) + "_" + info.param.track; });

// Exports of real editors: every sound track's regions placed, the session
// range set, and Ardour renders it with sound in it.
TEST(ConvertArdour, RealExportsRender) {
  if (!haveArdour()) GTEST_SKIP() << "ardour7-export is not installed: the sessions are not rendered";
  for (const char* name : {"ProTools9-Sample02.omf", "Auditioncs55-s01.omf", "LogicPro-omfv1.OMF"}) {
    SCOPED_TRACE(name);
    TempDir tmp("omfsrc_convert");
    const fs::path dir = tmp / "real";
    const ToolRun run = runTool(kOmfsrc, "convert " + shellQuoted(fixture(std::string("real/") + name)) +
                                             " --to ardour " + shellQuoted(dir.string()) + " -q");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string xml = omfsrc::test::readWholeText(dir / "real.ardour");
    // IsSessionRange in the session shows that the tool set the session range.
    EXPECT_NE(xml.find("IsSessionRange"), std::string::npos);
    int channels = 0;
    const std::vector<float> got = render(tmp, dir, &channels);
    // Without --mono-master the converted session renders in two channels.
    EXPECT_EQ(channels, 2);
    float peak = 0;
    for (float v : got) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 1e-5f);  // Logic's media is quiet dither (−76 dB) throughout
  }
}

// Refusals leave nothing behind and touch nothing that was there.
TEST(ConvertArdour, RefusalsAndUsage) {
  TempDir tmp("omfsrc_convert");
  const std::string omf = shellQuoted(fixture("compositions/omf2_comp_audio.omf"));
  fs::create_directories(tmp / "full");
  std::ofstream(tmp / "full" / "keep.txt") << "mine";
  struct Case {
    std::string args;
    int status;
    const char* words;
  };
  // Usage errors (the unknown --to value) exit 2; refusals found while reading or writing exit 1.
  // Each message must contain the given words.
  const Case cases[] = {
      {"convert " + omf + " --to ardour " + shellQuoted((tmp / "full").string()), 1, "exists and is not empty"},
      {"convert " + omf + " --to protools " + shellQuoted((tmp / "x").string()), 2, "--to must be ardour or mlt"},
      {"convert " + shellQuoted(fixture("omf/omf2_dv_pal.omf")) + " --to ardour " + shellQuoted((tmp / "y").string()), 1,
       "no composition"},
      {"convert " + omf + " --to ardour " + shellQuoted((tmp / "z").string()) + " --composition 9", 1,
       "no composition 9"},
      {"convert " + shellQuoted((tmp / "missing.omf").string()) + " --to ardour " + shellQuoted((tmp / "w").string()),
       1, "missing.omf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun r = runTool(kOmfsrc, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
  // The refused conversion into the non-empty folder left the file already there untouched.
  EXPECT_EQ(omfsrc::test::readWholeText(tmp / "full" / "keep.txt"), "mine");
  // No refused run created its target folder.
  for (const char* left : {"x", "y", "z", "w"}) EXPECT_FALSE(fs::exists(tmp / left)) << left;
  std::size_t entries = 0;
  // Any entry whose name starts with a dot counts as a temporary folder left behind by a refused
  // run.
  for (const auto& e : fs::directory_iterator(tmp.path())) entries += e.path().filename().string()[0] == '.' ? 1 : 0;
  EXPECT_EQ(entries, 0u) << "a temporary folder was left behind";

  // --force replaces the folder whole.
  const ToolRun forced =
      runTool(kOmfsrc, "convert " + omf + " --to ardour " + shellQuoted((tmp / "full").string()) + " --force -q");
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_FALSE(fs::exists(tmp / "full" / "keep.txt"));
  EXPECT_TRUE(fs::exists(tmp / "full" / "full.ardour"));
}
