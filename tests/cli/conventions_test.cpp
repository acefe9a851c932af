// The tool as people who use ffmpeg and ffprobe expect it: failures name the
// program, the file and the reason and exit 1, usage errors exit 2, a failed
// run leaves no output file (and keeps an older one), JSON mode reports a
// failure as an error object, and the y4m header states rate, field order and
// range the way ffprobe reads them back.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "support/fixture_path.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"
#include "support/omf_writer.h"

namespace {

namespace fs = std::filesystem;

const std::string kOmfsrc = OMFSRC_CLI_PATH;

using omfsrc::test::ToolRun;
using omfsrc::test::omfFixture;

std::string readText(const fs::path& path) { return omfsrc::test::readWholeText(path); }

class Conventions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = std::make_unique<omfsrc::test::TempDir>("omfsrc_conventions");
    dir_ = tmp_->path();
    std::ofstream(dir_ / "text.omf") << "this is not an OMF file, only some text\n";
  }
  static void TearDownTestSuite() { tmp_.reset(); }

  // Runs the tool with `args` (shell words) in the test folder, standard
  // output into `stdoutTo` (a file read back) or /dev/full.
  static ToolRun tool(const std::string& args, const std::string& stdoutTo = "") {
    const fs::path out = stdoutTo.empty() ? dir_ / "stdout.txt" : fs::path(stdoutTo);
    const fs::path err = dir_ / "stderr.txt";
    const std::string line = "cd '" + dir_.string() + "' && '" + kOmfsrc + "' " + args + " >'" +
                             out.string() + "' 2>'" + err.string() + "'";
    const int raw = std::system(line.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, stdoutTo.empty() ? readText(out) : "",
            readText(err)};
  }
  // Only the files the suite keeps are in the folder: a refused or failed run
  // left nothing behind, not even a temporary file.
  static void expectOnlyTheSuitesFiles(const std::vector<std::string>& more = {}) {
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      const bool kept = name == "text.omf" || name == "stdout.txt" || name == "stderr.txt" ||
                        std::find(more.begin(), more.end(), name) != more.end();
      EXPECT_TRUE(kept) << name;
    }
  }
  static inline std::unique_ptr<omfsrc::test::TempDir> tmp_;
  static inline fs::path dir_;
};

TEST_F(Conventions, FailuresNameTheFileAndTheReasonAndLeaveNoOutput) {
  struct Case {
    std::string args;
    std::string message;  // the whole of standard error
    int status;
    const char* output;   // a file the command was to write; it must not be left behind
  };
  const std::string dv = omfFixture("omf2_dv_pal.omf");
  const Case cases[] = {
      {"info /nonexistent/x.omf", "omfsrc: /nonexistent/x.omf: no such file\n", 1, nullptr},
      {"info .", "omfsrc: .: is a directory\n", 1, nullptr},
      {"info text.omf", "omfsrc: text.omf: not an OMF file (no container label)\n", 1, nullptr},
      {"info '" + omfFixture("omf2_no_picture_media.omf") + "'",
       "omfsrc: " + omfFixture("omf2_no_picture_media.omf") +
           ": no picture media (2 sound media: use `omfsrc audio`)\n",
       1, nullptr},
      {"frames /nonexistent/x.omf -o new.y4m", "omfsrc: /nonexistent/x.omf: no such file\n", 1,
       "new.y4m"},
      {"snapshot '" + dv + "' 99 -o new.png",
       "omfsrc: " + dv + ": frame 99 is outside the clip (frames 0..4)\n", 1, "new.png"},
      {"frames '" + dv + "' --start 7 -o new.y4m",
       "omfsrc: " + dv + ": --start 7 is outside the clip (frames 0..4)\n", 1, "new.y4m"},
      {"frames '" + dv + "' --media 1 -o /nonexistent/dir/x.y4m",
       "omfsrc: /nonexistent/dir/x.y4m: cannot create: No such file or directory\n", 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun r = tool(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
    if (c.output != nullptr) {
      EXPECT_FALSE(fs::exists(dir_ / c.output));
    }
  }
  // Nothing else was left in the folder either (no temporary files).
  for (const auto& entry : fs::directory_iterator(dir_)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "text.omf" || name == "stdout.txt" || name == "stderr.txt") << name;
  }
}

TEST_F(Conventions, AFailedRunKeepsTheOlderFileOfThatName) {
  std::ofstream(dir_ / "old.png") << "older";
  const ToolRun r = tool("snapshot '" + omfFixture("omf2_dv_pal.omf") + "' 99 -o old.png");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(readText(dir_ / "old.png"), "older");
  fs::remove(dir_ / "old.png");
}

TEST_F(Conventions, UsageErrorsExit2WithIntegerMessages) {
  const std::string dv = "'" + omfFixture("omf2_dv_pal.omf") + "'";
  const std::string usage[] = {"frames " + dv + " --start -1", "frames " + dv + " --order 2",
                               "info " + dv + " --media 0", "no-such-command", "frames"};
  for (const std::string& args : usage) {
    SCOPED_TRACE(args);
    const ToolRun r = tool(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.find("1797693"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(".000000"), std::string::npos) << r.err;
  }
  EXPECT_EQ(tool("frames " + dv + " --start -1").err,
            "omfsrc frames: --start: a frame number from 0 to 2147483647 is expected, not \"-1\"\n"
            "See 'omfsrc frames --help'.\n");
  const ToolRun version = tool("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("omfsrc ", 0), 0u) << version.out;
  for (const char* library : {"libjpeg", "libmpeg2", "libavformat", "libavcodec", "libavutil",
                              "libsndfile", "libspng"})
    EXPECT_NE(version.out.find(library), std::string::npos) << library << "\n" << version.out;
}

TEST_F(Conventions, JsonModeReportsAFailureAsAnErrorObject) {
  for (const char* command : {"media", "info"}) {
    SCOPED_TRACE(command);
    const ToolRun r = tool(std::string(command) + " --json /nonexistent/x.omf");
    EXPECT_EQ(r.status, 1);
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["error"]["code"], 1);
    EXPECT_EQ(j["error"]["string"], "omfsrc: /nonexistent/x.omf: no such file");
  }
}

TEST_F(Conventions, EndPastTheClipStopsAtItsLastFrameWithANote) {
  const ToolRun r = tool("frames '" + omfFixture("omf2_dv_pal.omf") + "' --start 3 --end 99 -o end.y4m");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("stopping at frame 4"), std::string::npos) << r.err;
  const std::string y4m = readText(dir_ / "end.y4m");
  size_t frames = 0;
  for (size_t at = y4m.find("FRAME\n"); at != std::string::npos; at = y4m.find("FRAME\n", at + 6))
    ++frames;
  EXPECT_EQ(frames, 2u);
  fs::remove(dir_ / "end.y4m");
}

TEST_F(Conventions, AFailedReportIsNotLeftBehind) {
  const ToolRun r = tool("info --report text.omf");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(dir_ / "text.omf_avs_Info.txt"));
}

// ffprobe reads back the rate, field order and range the y4m header states.
TEST_F(Conventions, Y4mHeaderAgreesWithFfprobe) {
  if (std::system("command -v ffprobe >/dev/null") != 0) GTEST_SKIP() << "no ffprobe";
  struct Case {
    const char* file;
    const char* rate;
    const char* fieldOrder;
  };
  for (const Case& c : {Case{"omf2_aunc_ntsc_full.omf", "30000/1001", "progressive"},
                        Case{"omf2_aunc_pal_fields.omf", "25/1", "tt"}}) {
    SCOPED_TRACE(c.file);
    const fs::path y4m = dir_ / "probe.y4m";
    ASSERT_EQ(tool(std::string("frames '") + omfFixture(c.file) + "' -o probe.y4m").status, 0);
    const std::string line = "ffprobe -v error -select_streams v:0 -show_entries "
                             "stream=r_frame_rate,field_order,color_range -of json '" +
                             y4m.string() + "'";
    FILE* p = popen(line.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string text;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    pclose(p);
    const auto stream = nlohmann::json::parse(text)["streams"][0];
    EXPECT_EQ(stream["r_frame_rate"], c.rate);
    EXPECT_EQ(stream["color_range"], "tv");
    if (std::string(c.fieldOrder) != "progressive") {
      EXPECT_EQ(stream["field_order"], c.fieldOrder);
    }
    fs::remove(y4m);
  }
}

}  // namespace

namespace {

// Every command that reads an OMF file, on inputs that are not one: each
// failure names the file and says why in words (never a toolkit status), and
// a standard output or an output that cannot be written is a failure with
// its reason.
TEST_F(Conventions, FailureMessagesOfEveryCommandOnFilesThatCannotBeRead) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo.omf").c_str(), 0600), 0);
  omfsrc::testing::writeTruncated(omfFixture("omf2_dv_pal.omf"), dir_ / "cut.omf", 3000);
  const std::string dv = "'" + omfFixture("omf2_dv_pal.omf") + "'";
  const std::string sound = "'" + omfFixture("omf2_audio_wave_aifc.omf") + "'";
  // {command before FILE, after FILE}
  const std::pair<const char*, const char*> commands[] = {
      {"audio", "-o new.wav"}, {"dump", ""}, {"frames", "-o new.y4m"}, {"media", ""}, {"info", ""}};
  const std::pair<const char*, const char*> inputs[] = {
      {"/nonexistent/x.omf", "no such file"},
      {".", "is a directory"},
      {"fifo.omf", "not a regular file"},
      {"cut.omf", "not an OMF file (no container label)"},
  };
  for (const auto& [command, after] : commands) {
    for (const auto& [file, why] : inputs) {
      SCOPED_TRACE(std::string(command) + " " + file);
      const ToolRun r = tool(std::string(command) + " " + file + " " + after);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "omfsrc: " + std::string(file) + ": " + why + "\n");
      EXPECT_EQ(r.out, "");
    }
  }
  // /dev/full: as standard output of the printing commands, as the output
  // path of the writing ones (a device is written directly).
  const std::string full = "omfsrc: standard output: No space left on device\n";
  for (const std::string& args : {"info " + dv, "info --json " + dv, "media " + dv, "dump " + dv}) {
    SCOPED_TRACE(args);
    const ToolRun r = tool(args, "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, full);
  }
  const std::string fullPath = "omfsrc: /dev/full: cannot write: No space left on device\n";
  for (const std::string& args : {"frames " + dv + " -q -o /dev/full", "audio " + sound + " -o /dev/full",
                                 "snapshot " + dv + " 0 -o /dev/full"}) {
    SCOPED_TRACE(args);
    const ToolRun r = tool(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, fullPath);
  }
  fs::remove(dir_ / "fifo.omf");
  fs::remove(dir_ / "cut.omf");
  expectOnlyTheSuitesFiles();
}

// Usage errors in the tool's own words, exit 2, before anything is opened
// or written.
TEST_F(Conventions, UsageErrorsInTheToolsOwnWords) {
  const std::string dvPath = omfFixture("omf2_dv_pal.omf");
  const std::string dv = "'" + dvPath + "'";
  const std::string sound = "'" + omfFixture("omf2_audio_wave_aifc.omf") + "'";
  struct Case {
    std::string args;
    std::string message;  // the first line of standard error
  };
  const Case cases[] = {
      {"frames " + dv + " --start 3 --end 1 -o new.y4m",
       "omfsrc: " + dvPath + ": --start 3 --end 1 is not a range of frames"},
      {"export " + dv + " --start 3 --end 1 -o new.mkv",
       "omfsrc: " + dvPath + ": --start 3 --end 1 is not a range of frames"},
      {"frames " + dv + " --start abc",
       "omfsrc frames: --start: a frame number from 0 to 2147483647 is expected, not \"abc\""},
      {"export " + dv + " --threads 0 -o new.mkv",
       "omfsrc export: --threads: a thread count from 1 to 64 is expected, not \"0\""},
      {"frames " + dv + " --format foo", "omfsrc frames: --format: y4m, nut, png or raw is expected, not \"foo\""},
      {"frames " + dv + " --start", "omfsrc frames: --start needs a value"},
      {"frames", "omfsrc frames: FILE is missing"},
      {"frames " + dv + " extra", "omfsrc frames: unexpected argument extra"},
      {"", "omfsrc: give a command (audio, dump, export, frames, info, media or snapshot)"},
      {"frames " + dv + " -o new.mp4",
       "omfsrc frames: new.mp4: frames writes y4m (.y4m), NUT (.nut), PNG pictures (.png) or raw "
       "rows (.raw, .yuv), not .mp4; `omfsrc export` writes .mkv and .mov"},
      {"frames " + dv + " --format raw -o new.y4m",
       "omfsrc frames: new.y4m: the name says y4m but --format says raw"},
      {"snapshot " + dv + " 0 -o new.jpg", "omfsrc snapshot: new.jpg: snapshot writes PNG (.png), not .jpg"},
      {"audio " + sound + " -o new.mp3",
       "omfsrc audio: new.mp3: the extension names no sound format (.wav, .aiff, .w64, .flac)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun r = tool(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.message);
    EXPECT_EQ(r.out, "");
    // None of the parser's own sentences.
    for (const char* leak : {"Run with --help", "not in range", "not in {", "is required", "Value "})
      EXPECT_EQ(r.err.find(leak), std::string::npos) << leak;
  }
  expectOnlyTheSuitesFiles();
}

// The folder `audio --all` writes into: missing and not a folder are told
// apart.
TEST_F(Conventions, AudioAllNamesWhatIsWrongWithTheFolder) {
  const std::string sound = "'" + omfFixture("omf2_audio_wave_aifc.omf") + "'";
  ToolRun r = tool("audio " + sound + " --all nowhere");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "omfsrc: nowhere: the folder does not exist\n");
  r = tool("audio " + sound + " --all text.omf");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "omfsrc: text.omf: not a folder\n");
  expectOnlyTheSuitesFiles();
}

// Names from the file reach the media table with their control characters
// escaped (a newline would break the table, an escape sequence would reach
// the terminal).  `info` with --media N has no plug-in message.
TEST_F(Conventions, NamesFromTheFileAreEscapedInTheMediaTable) {
  namespace t = omfsrc::testing;
  t::VideoWrapOptions o;
  o.codec = "AUNC";
  o.width = 16;
  o.height = 8;
  o.frames = 1;
  o.data = t::DataSource::fill(16 * 8 * 2 + 4, 0x80);
  t::OmfFileSpec layout;
  layout.media.push_back(t::videoMedia(o));
  layout.media.back().name = "line\nbreak\x1b[31mred";
  const fs::path omf = dir_ / "names.omf";
  t::writeOmf(omf, layout);
  const ToolRun r = tool("media names.omf");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("line\\nbreak\\x1b[31mred\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  fs::remove(omf);
}

// `info` says why a file whose picture media cannot be served has nothing
// to serve: not "no picture media".
TEST_F(Conventions, InfoNamesTheFirstReasonWhenNoPictureMediaIsServable) {
  namespace t = omfsrc::testing;
  t::VideoWrapOptions o;
  o.codec = "AUNC";
  o.width = 16;
  o.height = 8;
  o.frames = 1;
  o.data = t::DataSource::fill(16 * 8 * 2 + 4, 0x80);
  t::OmfFileSpec layout;
  layout.media.push_back(t::videoMedia(o));
  layout.media.back().withMediaData = false;  // kept in no file at all
  const fs::path omf = dir_ / "unservable.omf";
  t::writeOmf(omf, layout);
  const ToolRun r = tool("info unservable.omf");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("omfsrc: unservable.omf: 1 picture media, none servable: media 1: ", 0), 0u)
      << r.err;
  fs::remove(omf);
}

// `media --json` and `info --json` give one rate (as ffprobe writes it, and
// as stored) and one codec name for the same media, in every fixture.
TEST_F(Conventions, MediaAndInfoJsonAgreeOnRateAndCodec) {
  int compared = 0;
  for (const auto& entry : fs::directory_iterator(std::string(OMFSRC_FIXTURES_DIR) + "/omf")) {
    if (entry.path().extension() != ".omf") continue;
    const std::string file = "'" + entry.path().string() + "'";
    SCOPED_TRACE(entry.path().filename().string());
    const ToolRun listing = tool("media --json " + file);
    ASSERT_EQ(listing.status, 0) << listing.err;
    const auto media = nlohmann::json::parse(listing.out);
    for (const auto& m : media["media"]) {
      if (m["kind"] != "picture" || !m["servable"].get<bool>()) continue;
      const ToolRun info = tool("info --json --media " + std::to_string(m["index"].get<int>()) + " " + file);
      ASSERT_EQ(info.status, 0) << info.err;
      const auto j = nlohmann::json::parse(info.out);
      EXPECT_EQ(j["rate"], m["rate"]);
      EXPECT_EQ(j["stored_rate"], m["stored_rate"]);
      EXPECT_EQ(j["codec"], m["codec"]);
      EXPECT_EQ(j["error_text"], "No Error");
      ++compared;
    }
  }
  EXPECT_GT(compared, 15);
  // 2997/100 as stored is 30000/1001 as ffprobe writes it.
  const ToolRun ntsc = tool("media --json '" + omfFixture("omf2_dv_ntsc.omf") + "'");
  const auto m = nlohmann::json::parse(ntsc.out)["media"][0];
  EXPECT_EQ(m["rate"], "30000/1001");
  EXPECT_EQ(m["stored_rate"], "2997/100");
}

}  // namespace
