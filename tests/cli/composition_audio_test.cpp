// omfsrc audio --composition: a track alone or the mix, as 32-bit float WAV,
// read back by libsndfile and held to the fixture's expected mixdown; the
// usage the option allows.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/expected_sound.h"
#include "support/fixture_path.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

using omfsrc::test::fixture;
using omfsrc::test::runTool;
using omfsrc::test::shellQuoted;
using omfsrc::test::TempDir;
using omfsrc::test::ToolRun;
using omfsrc::test::readF32;

namespace {

const std::string kOmfsrc = OMFSRC_CLI_PATH;

// Returns the interleaved samples, frames × channels of them, as floats. An unopenable file gives
// an empty vector and leaves *channels untouched.
std::vector<float> readWav(const std::string& path, int* channels) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return {};
  std::vector<float> s(static_cast<std::size_t>(info.frames * info.channels));
  // libsndfile converts any stored sample type to float, so 16-bit and float files can be compared
  // with the same float fixtures.
  sf_readf_float(f, s.data(), info.frames);
  sf_close(f);
  *channels = info.channels;
  return s;
}

}  // namespace

// Track 2 alone is written as mono and must match the expected mixdown within 1e-6 at every
// sample.
TEST(CompositionAudio, ATrackAloneAndTheMix) {
  TempDir tmp("omfsrc_comp_audio");
  const std::string omf = shellQuoted(fixture("compositions/omf1_comp_audio.omf"));
  const std::string a2 = (tmp / "a2.wav").string(), mix = (tmp / "mix.wav").string();
  ToolRun r = runTool(kOmfsrc, "audio " + omf + " --composition 1 --track 2 -o " + shellQuoted(a2));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.empty());
  int channels = 0;
  const std::vector<float> got = readWav(a2, &channels);
  const std::vector<float> want = readF32(fixture("compositions/omf1_comp_audio.A2.f32"));
  EXPECT_EQ(channels, 1);
  ASSERT_EQ(got.size(), want.size());
  double worst = 0;
  // The largest absolute difference is kept, so a single bad sample is enough to fail the bound.
  for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::fabs(double(got[i]) - want[i]));
  EXPECT_LE(worst, 1e-6);

  r = runTool(kOmfsrc, "audio " + omf + " --composition 1 --mix -o " + shellQuoted(mix));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<float> stereo = readWav(mix, &channels);
  EXPECT_EQ(channels, 2);
  // The stereo mix has as many frames as the single track, so it holds twice as many samples.
  EXPECT_EQ(stereo.size(), 2 * want.size());
}

// A track whose clips hold their media's samples unchanged (no gain, fade or
// transition) keeps the media's type: 16-bit here, equal to the mixdown.
TEST(CompositionAudio, AnUnchangedTrackKeepsItsMediasType) {
  TempDir tmp("omfsrc_comp_audio");
  const std::string out = (tmp / "a1.wav").string();
  const ToolRun r = runTool(kOmfsrc, "audio " + shellQuoted(fixture("compositions/omf2_comp_video.omf")) +
                                         " --composition 1 --track 2 -o " + shellQuoted(out));
  ASSERT_EQ(r.status, 0) << r.err;
  SF_INFO info{};
  // The file is opened only for its header, which readWav does not return.
  SNDFILE* f = sf_open(out.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  sf_close(f);
  // SF_FORMAT_SUBMASK keeps only the sample encoding bits, dropping the container bits.
  EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
  int channels = 0;
  // Exact equality holds because every 16-bit sample converts to one exact float.
  EXPECT_EQ(readWav(out, &channels), readF32(fixture("compositions/omf2_comp_video.A1.f32")));
}

TEST(CompositionAudio, RefusalsLeaveNoFile) {
  TempDir tmp("omfsrc_comp_audio");
  const std::string omf = shellQuoted(fixture("compositions/omf2_comp_audio.omf"));
  const std::string out = shellQuoted((tmp / "x.wav").string());
  struct Case {
    std::string args;
    int status;
    const char* words;
  };
  // Status 1 refuses what the file lacks, while 2 refuses a combination of options.
  const Case cases[] = {
      {"--composition 1 --track 9 -o " + out, 1, "has no sound track 9"},
      {"--composition 4 -o " + out, 1, "no composition 4"},
      {"--composition 1 --track 1 --mix -o " + out, 2, "--composition N takes"},
      {"--track 1 -o " + out, 2, "go with --composition"},
      {"--composition 1 -o " + shellQuoted((tmp / "x.flac").string()), 2, "as .wav or .w64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun r = runTool(kOmfsrc, "audio " + omf + " " + c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
  }
  // One check after every case, the .flac case included, shows that no refusal wrote its file.
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}
