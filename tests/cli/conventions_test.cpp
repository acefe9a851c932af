// The tool as people who use ffmpeg and ffprobe expect it: failures name the
// program, the file and the reason and exit 1, usage errors exit 2, a failed
// run leaves no output file (and keeps an older one), JSON mode reports a
// failure as an error object, and the y4m header states rate, field order and
// range the way ffprobe reads them back.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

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

  // Runs the tool with `args` (shell words) in the test folder.
  static ToolRun tool(const std::string& args) { return omfsrc::test::runTool(kOmfsrc, args, dir_); }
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
       "omfsrc: cannot create /nonexistent/dir/x.y4m: No such file or directory\n", 1, nullptr},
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
  EXPECT_NE(tool("frames " + dv + " --start -1").err.find("not in range 0 to 2147483647"),
            std::string::npos);
  const ToolRun version = tool("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("omfsrc ", 0), 0u) << version.out;
  EXPECT_NE(version.out.find("libjpeg"), std::string::npos) << version.out;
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
