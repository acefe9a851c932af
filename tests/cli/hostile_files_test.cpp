// OMF files made to reach outside what they should, run through the tool as
// a user would: locators that name files outside the media folders, a raw
// file too short to hold a frame, a descriptor that claims two thousand
// million frames over one.  Each is refused with its reason, or bounded by
// the data, and nothing of a file outside the folders reaches any output.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "media/media_file.h"
#include "media/served_clip.h"
#include "support/omf_writer.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace tw = omfsrc::testing;

const std::string kCli = OMFSRC_CLI_PATH;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct CommandResult {
  int status = -1;
  std::string out, err;
};

// A small picture: AUNC 4:2:2, 16 x 8, so one frame is 256 bytes and a
// 4-byte fill.
constexpr int32_t kWidth = 16, kHeight = 8;
constexpr size_t kFrame = 2 * kWidth * kHeight;

class HostileFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kCli)) << kCli << " is not built";
    tmp_ = std::make_unique<omfsrc::test::TempDir>("omfsrc_hostile");
    top_ = fs::canonical(tmp_->path());
    fs::create_directories(top_ / "media" / "inner");
    fs::create_directories(top_ / "cwd");  // the current directory is a media folder too
  }
  void TearDown() override { tmp_.reset(); }

  // Runs `omfsrc <args>` in an empty folder, stdout and stderr kept apart.
  CommandResult omfsrc(const std::string& args) const {
    const fs::path out = top_ / "stdout", err = top_ / "stderr";
    const std::string line = "cd '" + (top_ / "cwd").string() + "' && '" + kCli + "' " + args + " >'" +
                             out.string() + "' 2>'" + err.string() + "' </dev/null";
    const int raw = std::system(line.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
  }

  // An OMF file whose one picture media is kept in a raw file that `locator` names.
  fs::path linkedOmf(const std::string& name, const std::string& locator) const {
    tw::OmfFileSpec layout;
    tw::MediaSpec m;
    m.descriptor = tw::CdciDescriptor::typical("AUNC", kWidth, kHeight, 0, {25, 1}, 3, {23, 336});
    m.descriptor.IsOMFI = false;
    m.descriptor.locators = {{"UNXL", locator}};
    m.withMediaData = false;
    layout.media.push_back(m);
    const fs::path path = top_ / "media" / "inner" / name;
    tw::writeOmf(path, layout);
    return path;
  }

  std::unique_ptr<omfsrc::test::TempDir> tmp_;
  fs::path top_;
};

// Three frames of a pattern no picture holds by chance.
std::string secretBytes() {
  std::string s;
  for (size_t i = 0; i < 3 * (kFrame + 4); ++i) s += static_cast<char>("SECRET!"[i % 7]);
  return s;
}

TEST_F(HostileFiles, LocatorsOutsideTheMediaFoldersAreRefusedWithTheirReason) {
  const std::string secret = secretBytes();
  std::ofstream(top_ / "secret.raw", std::ios::binary) << secret;
  std::ofstream(top_ / "media" / "inner" / "short.raw", std::ios::binary) << secret.substr(0, 100);
  fs::create_symlink(top_ / "secret.raw", top_ / "media" / "inner" / "link.raw");
  ASSERT_EQ(::mkfifo((top_ / "media" / "inner" / "fifo.raw").c_str(), 0600), 0);
  const std::string absolute = (top_ / "secret.raw").string();

  struct Case {
    const char* name;
    std::string locator;
    std::string reason;
  };
  const Case cases[] = {
      {"etc.omf", "/etc/passwd", "locator /etc/passwd is outside the media folders"},
      {"absolute.omf", absolute, "locator " + absolute + " is outside the media folders"},
      {"dotdot.omf", "../../secret.raw", "locator ../../secret.raw is outside the media folders"},
      {"link.omf", "link.raw", "locator link.raw is outside the media folders"},
      {"fifo.omf", "fifo.raw", "fifo.raw: not a regular file"},
      {"short.omf", "short.raw", "holds 100 bytes, less than one frame of 256 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path omf = linkedOmf(c.name, c.locator);
    const CommandResult media = omfsrc("media --json '" + omf.string() + "'");
    ASSERT_EQ(media.status, 0) << media.err;
    const nlohmann::json entry = nlohmann::json::parse(media.out)["media"][0];
    EXPECT_FALSE(entry["servable"].get<bool>());
    EXPECT_NE(entry["reason"].get<std::string>().find(c.reason), std::string::npos)
        << entry["reason"];

    const fs::path out = top_ / "out.y4m";
    const CommandResult frames = omfsrc("frames '" + omf.string() + "' -o '" + out.string() + "'");
    EXPECT_EQ(frames.status, 1) << frames.err;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(frames.out.find("SECRET"), std::string::npos);
    const CommandResult toStdout = omfsrc("frames '" + omf.string() + "' -o - --format raw");
    EXPECT_EQ(toStdout.out.find("SECRET"), std::string::npos);
  }

  // --allow-any-locator serves the absolute path, and --media-path finds a
  // file by its last component in a folder of its own.
  const fs::path omf = linkedOmf("absolute.omf", absolute);
  const CommandResult any =
      omfsrc("frames --allow-any-locator '" + omf.string() + "' -o - --format raw");
  EXPECT_EQ(any.status, 0) << any.err;
  EXPECT_EQ(any.out.size(), 3 * kFrame);
  const fs::path elsewhere = linkedOmf("elsewhere.omf", "/Volumes/Disk/secret.raw");
  EXPECT_EQ(omfsrc("frames '" + elsewhere.string() + "' -o - --format raw").status, 1);
  const CommandResult found = omfsrc("frames '" + elsewhere.string() + "' --media-path '" +
                                     top_.string() + "' -o - --format raw");
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_EQ(found.out.size(), 3 * kFrame);
}

// Length 2^31 - 1 over one stored frame: one frame is served, with the note,
// and a lossless export ends at once.
TEST_F(HostileFiles, FramesAreBoundedByTheStoredData) {
  tw::OmfFileSpec layout;
  tw::MediaSpec m;
  m.descriptor =
      tw::CdciDescriptor::typical("AUNC", kWidth, kHeight, 0, {25, 1}, 2147483647, {23, 336});
  std::vector<uint8_t> frame(kFrame + 4, 0x80);
  m.data = tw::DataSource::bytes(frame);
  layout.media.push_back(m);
  const fs::path omf = top_ / "claims.omf";
  tw::writeOmf(omf, layout);

  const CommandResult frames = omfsrc("frames '" + omf.string() + "' -o - --format raw");
  EXPECT_EQ(frames.status, 0) << frames.err;
  EXPECT_EQ(frames.out.size(), kFrame);
  EXPECT_NE(frames.err.find("descriptor says 2147483647 frames, the data holds 1"),
            std::string::npos)
      << frames.err;

  const CommandResult media = omfsrc("media --json '" + omf.string() + "'");
  const nlohmann::json entry = nlohmann::json::parse(media.out)["media"][0];
  EXPECT_EQ(entry["frames"], 1);
  EXPECT_EQ(entry["notes"], nlohmann::json::array({"descriptor says 2147483647 frames, the data holds 1"}));

  const fs::path out = top_ / "claims.mkv";
  const CommandResult exported =
      omfsrc("export --video lossless '" + omf.string() + "' -o '" + out.string() + "'");
  EXPECT_EQ(exported.status, 0) << exported.err;
  EXPECT_TRUE(fs::exists(out));
  EXPECT_LT(fs::file_size(out), 100000u);
}

// Sound: a descriptor that claims more sample frames than the stream holds
// is served as the stream, and listed so.
TEST_F(HostileFiles, SoundIsBoundedByItsStream) {
  tw::OmfFileSpec layout;
  tw::MediaSpec m;
  m.dataClass = tw::DataClass::WAVE;
  m.descriptor.SampleRate = tw::Rational{48000, 1};
  m.descriptor.Length = 2147483647;
  const fs::path wav = fs::path(OMFSRC_FIXTURES_DIR) / "compositions" / "counter_ramp.wav";
  m.data = tw::DataSource::file(wav);
  layout.media.push_back(m);
  const fs::path omf = top_ / "sound.omf";
  tw::writeOmf(omf, layout);
  const CommandResult media = omfsrc("media --json '" + omf.string() + "'");
  ASSERT_EQ(media.status, 0) << media.err;
  const nlohmann::json entry = nlohmann::json::parse(media.out)["media"][0];
  EXPECT_EQ(entry["samples"], 48000);
  EXPECT_EQ(entry["notes"], nlohmann::json::array({"descriptor says 2147483647 sample frames, the data holds 48000"}));
}

// The media links real writers make: the linked composition fixture's three
// WAV files, through a Unix locator, a Mac locator with IsOMFI true on a plain
// WAV, and a DOS path by its last component, are all served, sample for
// sample as the WAV files hold them.  With the fixture copied elsewhere and
// its WAV files in a folder of their own, --media-path finds them.
TEST_F(HostileFiles, LinkedMediaOfRealWritersAreFound) {
  const fs::path fixtures = fs::path(OMFSRC_FIXTURES_DIR) / "compositions";
  const char* wavs[] = {"sweep_up.wav", "counter_ramp.wav", "sweep_down.wav"};
  const std::string linked = (fixtures / "omf2_comp_linked.omf").string();
  const CommandResult media = omfsrc("media --json '" + linked + "'");
  ASSERT_EQ(media.status, 0) << media.err;
  const nlohmann::json list = nlohmann::json::parse(media.out)["media"];
  ASSERT_EQ(list.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(wavs[i]);
    EXPECT_TRUE(list[i]["servable"].get<bool>()) << list[i]["reason"];
    EXPECT_EQ(list[i]["resolved_path"], fs::canonical(fixtures / wavs[i]).string());
    const fs::path out = top_ / ("out" + std::to_string(i) + ".wav");
    const CommandResult audio = omfsrc("audio '" + linked + "' --media " + std::to_string(i + 1) +
                                       " -o '" + out.string() + "'");
    ASSERT_EQ(audio.status, 0) << audio.err;
    // The samples: the WAV's data chunk, after the 44-byte header of both.
    const std::string got = slurp(out), want = slurp(fixtures / wavs[i]);
    ASSERT_GT(got.size(), 44u);
    EXPECT_EQ(got.substr(got.size() - 96000), want.substr(want.size() - 96000));
  }

  fs::create_directories(top_ / "session");
  fs::create_directories(top_ / "audio");
  fs::copy_file(linked, top_ / "session" / "linked.omf");
  for (const char* w : wavs) fs::copy_file(fixtures / w, top_ / "audio" / w);
  const std::string moved = (top_ / "session" / "linked.omf").string();
  const nlohmann::json alone = nlohmann::json::parse(omfsrc("media --json '" + moved + "'").out);
  for (const auto& e : alone["media"]) EXPECT_FALSE(e["servable"].get<bool>());
  const nlohmann::json withPath = nlohmann::json::parse(
      omfsrc("media --json --media-path '" + (top_ / "audio").string() + "' '" + moved + "'").out);
  for (const auto& e : withPath["media"]) EXPECT_TRUE(e["servable"].get<bool>()) << e["reason"];
}

// The info report's name prepared by someone else: a link to a file of
// theirs, a FIFO, a folder we cannot write.  The link's target is unchanged,
// nothing blocks, and the tool fails with the reason on standard error; the
// plug-in's open (MediaFile::serve) still serves the media and writes
// through no link.
TEST_F(HostileFiles, TheReportIsNeverWrittenThroughALinkNorBlocks) {
  const fs::path fixture = fs::path(OMFSRC_FIXTURES_DIR) / "omf" / "omf1_dv_pal.omf";
  const fs::path omf = top_ / "cwd" / "clip.omf";
  fs::copy_file(fixture, omf);
  const fs::path report = top_ / "cwd" / "clip.omf_avs_Info.txt";
  std::ofstream(top_ / "victim.txt") << "keep";

  fs::create_symlink(top_ / "victim.txt", report);
  CommandResult r = omfsrc("info --report clip.omf");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("clip.omf_avs_Info.txt: cannot write the report: is a link"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(slurp(top_ / "victim.txt"), "keep");
  {
    omfsrc::ServedClip file;
    std::string why;
    omfsrc::ServeRequest request;
    request.reportPath = report.string();
    EXPECT_EQ(file.serve(omf.string(), request, why), omfsrc::ServeResult::Served) << why;
    EXPECT_EQ(slurp(top_ / "victim.txt"), "keep");
  }
  fs::remove(report);

  ASSERT_EQ(::mkfifo(report.c_str(), 0600), 0);
  r = omfsrc("info --report clip.omf");  // a reader-less FIFO: refused at once
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot write the report: not a regular file"), std::string::npos) << r.err;
  fs::remove(report);

  r = omfsrc("info --report clip.omf");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_regular_file(report));
  EXPECT_GT(fs::file_size(report), 0u);
  fs::remove(report);

  if (::geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder: not checked";
  fs::permissions(top_ / "cwd", fs::perms::owner_read | fs::perms::owner_exec);
  r = omfsrc("info --report clip.omf");
  fs::permissions(top_ / "cwd", fs::perms::owner_all);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot write the report: permission denied"), std::string::npos) << r.err;
}

}  // namespace
