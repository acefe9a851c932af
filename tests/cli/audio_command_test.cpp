// `omfsrc audio`, run as a user would: the written files decode (by ffmpeg)
// to the fixtures' source PCM in every container, '-' streams the same WAVE
// as a file, --all names files after index and mob name, and a failure
// leaves nothing behind.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "support/fixture_path.h"
#include "support/omf_writer.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string kCli = OMFSRC_CLI_PATH;
const fs::path kFixtures = omfsrc::test::fixture("");

std::string slurp(const fs::path& path) { return omfsrc::test::readWholeText(path); }

using CommandResult = omfsrc::test::ToolRun;

class AudioCommand : public ::testing::Test {
 protected:
  // Each test gets a fresh temporary folder; the tool writes only into work_, while decoded()
  // writes into dir_, so the folder counts and emptiness checks on work_ see nothing but the
  // tool's own output.
  void SetUp() override {
    tmp_ = std::make_unique<omfsrc::test::TempDir>("omfsrc_audio_cli");
    dir_ = tmp_->path();
    work_ = dir_ / "work";
    fs::create_directory(work_);
  }
  void TearDown() override { tmp_.reset(); }

  // Arguments travel as one command string, so every path in them goes through q().
  CommandResult omfsrc(const std::string& args) { return omfsrc::test::runTool(kCli, args); }
  // ffmpeg's decode of a written file as raw samples of `raw` format.
  std::string decoded(const fs::path& file, const std::string& raw) {
    const fs::path pcm = dir_ / "decoded.raw";
    // Here -y lets each call overwrite the previous decoded.raw, and stderr is discarded. The raw
    // format sets the sample width of the result: s16le for 16-bit sources, s24le for the 24-bit
    // one.
    const std::string line = "ffmpeg -hide_banner -y -i '" + file.string() + "' -f " + raw + " '" +
                             pcm.string() + "' 2>/dev/null";
    // A failed decode returns a marker instead of reading decoded.raw, so a leftover file from an
    // earlier call is never compared.
    if (std::system(line.c_str()) != 0) return "(ffmpeg failed)";
    return slurp(pcm);
  }
  static std::string q(const fs::path& p) { return "'" + p.string() + "'"; }
  static fs::path fixture(const std::string& name) { return omfsrc::test::omfFixture(name); }
  static std::string pcm(const std::string& name) { return slurp(kFixtures / "media" / name); }

  std::unique_ptr<omfsrc::test::TempDir> tmp_;
  fs::path dir_, work_;
};

TEST_F(AudioCommand, EveryContainerHoldsTheSamplesUnchanged) {
  struct Case {
    const char* media;
    const char* output;
    const char* raw;
    const char* source;
  } cases[] = {
      {"", "first.wav", "s16le", "tone_1k500_48k_s16le_stereo_0s2.pcm"},  // the first sound media
      {"--media 2", "mono.aiff", "s16le", "tone_440_44k1_s16le_mono_0s2.pcm"},
      {"--media 3", "deep.flac", "s24le", "tone_440_44k1_s24le_mono_0s2.pcm"},
      {"--media 3", "deep.W64", "s24le", "tone_440_44k1_s24le_mono_0s2.pcm"},
  };
  // All four cases read the same fixture, and the output's extension alone picks the container. An
  // empty media field leaves the choice to the tool, which takes the first sound media. The two
  // 24-bit cases decode to the same source PCM.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const fs::path out = work_ / c.output;
    const CommandResult r = omfsrc("audio " + q(fixture("omf2_audio_wave_aifc.omf")) + " " + c.media + " -o " + q(out));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // Both sides are raw sample bytes, compared byte for byte, so any change to a sample fails the
    // test.
    EXPECT_TRUE(decoded(out, c.raw) == pcm(c.source));
  }
  // Nothing but the finished files in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(work_), fs::directory_iterator()), 4);
}

TEST_F(AudioCommand, DashStreamsTheSameWaveAsAFile) {
  const std::string file = q(fixture("omf2_many_media.omf"));
  // The file is written first, so the bytes that '-o -' sends to stdout can be compared with it
  // whole.
  ASSERT_EQ(omfsrc("audio " + file + " --media 5 -o " + q(work_ / "a.wav")).status, 0);
  const CommandResult r = omfsrc("audio " + file + " --media 5 -o -");
  ASSERT_EQ(r.status, 0) << r.err;
  // Streaming must keep stderr empty as well as stdout clean, or a caller piping the WAVE would
  // see noise mixed in.
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out == slurp(work_ / "a.wav"));
  EXPECT_TRUE(decoded(work_ / "a.wav", "s16le") == pcm("tone_440_44k1_s16le_mono_0s2.pcm"));
}

TEST_F(AudioCommand, AllWritesEverySoundMediaNamedAfterIndexAndMob) {
  // A mob name that tries to leave the folder or hide the file.
  omfsrc::testing::OmfFileSpec fileSpec;
  // Both media read the same tone WAV and differ only in name; they are numbered 1 and 2 in the
  // order pushed.
  for (const char* name : {"../../evil/name", ".hidden"}) {
    omfsrc::testing::MediaSpec m;
    m.dataClass = omfsrc::testing::DataClass::WAVE;
    m.descriptor.SampleRate = omfsrc::testing::Rational{48000, 1};
    // 9600 samples at 48000 Hz is 0.2 s.
    m.descriptor.Length = 9600;
    m.data = omfsrc::testing::DataSource::file(kFixtures / "omf" / "omf2_external_media_tone.wav");
    m.name = name;
    fileSpec.media.push_back(m);
  }
  const fs::path omf = dir_ / "names.omf";
  omfsrc::testing::writeOmf(omf, fileSpec);
  CommandResult r = omfsrc("audio " + q(omf) + " --all " + q(work_));
  ASSERT_EQ(r.status, 0) << r.err;
  // Separators become '_' and the leading dots go.
  EXPECT_TRUE(fs::exists(work_ / "1__.._evil_name.wav"));
  // "../../evil/name" has each '/' replaced to give ".._.._evil_name", then its leading dots
  // dropped to give "_.._evil_name", then the index prefix "1_" added. ".hidden" loses its dot and
  // becomes "2_hidden".
  EXPECT_TRUE(fs::exists(work_ / "2_hidden.wav"));

  // The number in each name is the media's index in the file, not a count of sound media: media 2
  // of this fixture is picture media, yet the sound files carry 4 and 5.
  r = omfsrc("audio " + q(fixture("omf2_many_media.omf")) + " --all " + q(work_));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(decoded(work_ / "4_WAVE_48k_stereo_16-bit_file.wav", "s16le") ==
              pcm("tone_1k500_48k_s16le_stereo_0s2.pcm"));
  EXPECT_TRUE(decoded(work_ / "5_AIFC_44.1k_mono_16-bit_file.wav", "s16le") ==
              pcm("tone_440_44k1_s16le_mono_0s2.pcm"));
}

// The raw WAVE file a locator names beside the OMF file, whose descriptor
// says Length 0: the samples come out whole and unchanged.
TEST_F(AudioCommand, RawExternalWaveEqualsItsSource) {
  // --media 2 picks the media whose samples live in the WAVE file beside the OMF file.
  const CommandResult r =
      omfsrc("audio " + q(fixture("omf2_external_media.omf")) + " --media 2 -o " + q(work_ / "ext.wav"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(decoded(work_ / "ext.wav", "s16le") == pcm("tone_1k_48k_s16le_mono_0s2.pcm"));
}

TEST_F(AudioCommand, FailuresAndUsageErrorsLeaveNothingBehind) {
  // A truncated stream inside an otherwise sound file.
  const std::string tone = slurp(kFixtures / "omf" / "omf2_external_media_tone.wav");
  omfsrc::testing::OmfFileSpec fileSpec;
  omfsrc::testing::MediaSpec m;
  m.dataClass = omfsrc::testing::DataClass::WAVE;
  m.descriptor.SampleRate = omfsrc::testing::Rational{48000, 1};
  // Cutting 100 bytes makes the stream shorter than its RIFF header claims: 19244 expected against
  // 19144 held, the figures the first case's message must show.
  m.data = omfsrc::testing::DataSource::bytes(tone.data(), tone.size() - 100);
  fileSpec.media.push_back(m);
  const fs::path truncated = dir_ / "truncated.omf";
  omfsrc::testing::writeOmf(truncated, fileSpec);

  // Status 1 marks a failure on the file's content and 2 a usage error. err is a substring
  // searched for in stderr.
  struct Case {
    std::string args;
    int status;
    std::string err;
  } cases[] = {
      {"audio " + q(truncated) + " -o " + q(work_ / "x.wav"), 1,
       "omfsrc: " + truncated.string() + ": media 1 (WAVE) cannot be served: the RIFF header says 19244 bytes, the stream holds 19144"},
      {"audio " + q(fixture("omf2_dv_pal.omf")) + " -o " + q(work_ / "x.wav"), 1, "holds no sound media"},
      {"audio " + q(fixture("omf2_many_media.omf")) + " --media 2 -o " + q(work_ / "x.wav"), 1,
       "media 2 is picture media (AUNC 4:2:2), not sound media"},
      {"audio " + q(fixture("omf2_audio_wave_aifc.omf")) + " --media 1 -o " + q(work_ / "x.flac"), 0, ""},
      {"audio " + q(fixture("omf2_audio_wave_aifc.omf")) + " -o " + q(work_ / "x.mp3"), 2, "extension"},
      {"audio " + q(fixture("omf2_audio_wave_aifc.omf")), 2, "-o OUT or --all DIR"},
      {"audio " + q(fixture("omf2_audio_wave_aifc.omf")) + " --media 0 -o x.wav", 2, ""},
      {"audio " + q(fixture("omf2_audio_wave_aifc.omf")) + " -o " + q(work_ / "no" / "x.wav"), 1, "cannot create"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CommandResult r = omfsrc(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, "");
    // Finding an empty string always succeeds at position 0, so an empty err accepts any message.
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    // Only failures must leave work_ empty; the x.flac success case writes a file, which the reset
    // below clears.
    if (c.status != 0) {
      EXPECT_TRUE(fs::is_empty(work_));
    }
    // Recreating work_ after each case lets the next emptiness check see only that case's output.
    fs::remove_all(work_);
    fs::create_directory(work_);
  }
}

TEST_F(AudioCommand, MediaListingGivesEachSoundMediasStream) {
  // The JSON listing gives one entry per media, in the fixture's order.
  const CommandResult r = omfsrc("media --json " + q(fixture("omf2_audio_wave_aifc.omf")));
  ASSERT_EQ(r.status, 0) << r.err;
  const auto media = nlohmann::json::parse(r.out)["media"];
  ASSERT_EQ(media.size(), 3u);
  const struct {
    int rate, channels;
    const char* format;
  } expected[] = {{48000, 2, "s16"}, {44100, 1, "s16"}, {44100, 1, "s24"}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(media[i]["sample_rate"], expected[i].rate);
    EXPECT_EQ(media[i]["channels"], expected[i].channels);
    EXPECT_EQ(media[i]["sample_format"], expected[i].format);
    // Each entry is 0.2 s long: 9600 / 48000 and 8820 / 44100 both give 0.2.
    EXPECT_DOUBLE_EQ(media[i]["duration"].get<double>(), 0.2);
  }
  const CommandResult table = omfsrc("media " + q(fixture("omf2_audio_wave_aifc.omf")));
  // The text table describes the third media: 8820 samples at 44100 Hz is 0.200 s.
  EXPECT_NE(table.out.find("sound: 44100 Hz, 1 channel, s24, 8820 samples (0.200 s)"), std::string::npos)
      << table.out;
}

}  // namespace
