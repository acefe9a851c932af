// `omfsrc info` as a user runs it, on the reference-writer fixtures: the JSON
// matches the values the fixtures' README documents.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "support/fixture_path.h"
#include "support/run_tool.h"

namespace {

namespace fs = std::filesystem;

const std::string kCli = OMFSRC_CLI_PATH;
// The trailing slash lets each fixture's file name be appended with a plain string concatenation.
const std::string kFixtures = omfsrc::test::fixture("omf/");

// status stays -1 until run copies in the exit status of the command.
struct CommandResult {
  int status = -1;
  std::string out;
};

// Runs a shell command line, capturing stdout (stderr with 2>&1 in `cmd`).
CommandResult run(const std::string& cmd) {
  const omfsrc::test::ToolRun r = omfsrc::test::runCommand(cmd);
  return {r.status, r.out};
}

std::string quoted(const std::string& s) { return omfsrc::test::shellQuoted(s); }

// kExpect fills these members in declaration order, so a new column has to be added here at the
// same position. A frameLayout of 1 goes with full frames and 2 with separate fields, as in the
// NTSC AUNC and PAL field rows.
struct Expect {
  const char* file;
  int width, height, frames, fpsNum, fpsDen;
  const char* pixelType;
  const char* codec;
  int storedWidth, storedHeight, displayYOffset, frameLayout, lineMap0, lineMap1;
};

// From tests/fixtures/README.md (heights of two-field media per field in
// the descriptor, doubled in the clip).
const Expect kExpect[] = {
    {"omf2_aunc_ntsc_full.omf", 720, 486, 2, 2997, 100, "YUY2", "AUNC 4:2:2", 720, 486, 0, 1, 21, 283},
    {"omf1_aunc_ntsc_full.omf", 720, 486, 1, 2997, 100, "YUY2", "AUNC 4:2:2", 720, 486, 0, 1, 21, 283},
    {"omf2_aunc_pal_fields.omf", 720, 576, 2, 25, 1, "YUY2", "AUNC 4:2:2", 720, 296, 8, 2, 15, 328},
    {"omf2_jfif_pal_fields.omf", 720, 576, 6, 25, 1, "YUY2", "JFIF", 720, 296, 8, 2, 15, 328},
    {"omf2_jfif_ntsc_fields.omf", 720, 486, 6, 2997, 100, "YUY2", "JFIF", 720, 248, 5, 2, 16, 278},
    {"omf1_jfif_pal_fields.omf", 720, 576, 6, 25, 1, "YUY2", "JFIF", 720, 296, 8, 2, 15, 328},
    {"omf2_audio_then_jfif.omf", 720, 576, 6, 25, 1, "YUY2", "JFIF", 720, 296, 8, 2, 15, 328},
    {"omf2_dv_pal.omf", 720, 576, 5, 25, 1, "YUY2", "DV/C PAL", 720, 576, 0, 1, 23, 336},
    {"omf1_dv_pal.omf", 720, 576, 3, 25, 1, "YUY2", "DV/C PAL", 720, 576, 0, 1, 23, 336},
    {"omf2_dv_ntsc.omf", 720, 480, 5, 2997, 100, "YUY2", "DV/C NTSC", 720, 240, 0, 2, 23, 285},
    {"omf2_mpg2_imx_pal.omf", 720, 576, 3, 25, 1, "YV12", "MPG2", 720, 304, 16, 2, 7, 320},
    {"omf2_mpg2_longgop_pal.omf", 720, 576, 25, 25, 1, "YV12", "MPG2", 720, 576, 0, 1, 23, 336},
};

class InfoCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp skips the whole test body, so an unbuilt tool gives skipped tests instead
    // of failed ones.
    if (!fs::exists(kCli)) GTEST_SKIP() << "omfsrc not built";
  }
};

TEST_F(InfoCommand, JsonMatchesTheFixturesDocumentation) {
  for (const auto& e : kExpect) {
    SCOPED_TRACE(e.file);
    // stderr is merged into out, so anything the tool writes to stderr on success also breaks the
    // JSON parse below; the test thereby requires a silent stderr.
    const CommandResult r = run(quoted(kCli) + " info --json " + quoted(kFixtures + e.file) + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    // parse throws on malformed output, and gtest reports that as a failure of this test.
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["width"], e.width);
    EXPECT_EQ(j["height"], e.height);
    EXPECT_EQ(j["frames"], e.frames);
    EXPECT_EQ(j["fps_num"], e.fpsNum);
    EXPECT_EQ(j["fps_den"], e.fpsDen);
    EXPECT_EQ(j["pixel_type"], e.pixelType);
    EXPECT_EQ(j["codec"], e.codec);
    // A clean open reports the literal text "No Error" rather than an empty string.
    EXPECT_EQ(j["error_text"], "No Error");
    const auto& d = j["descriptor"];
    EXPECT_EQ(d["StoredWidth"], e.storedWidth);
    EXPECT_EQ(d["StoredHeight"], e.storedHeight);
    EXPECT_EQ(d["DisplayYOffset"], e.displayYOffset);
    EXPECT_EQ(d["frameLayout"], e.frameLayout);
    EXPECT_EQ(d["videoLineMap0"], e.lineMap0);
    EXPECT_EQ(d["videoLineMap1"], e.lineMap1);
    // For every fixture the descriptor's frame count equals the frames served.
    EXPECT_EQ(d["frameCount"], e.frames);
    // These five levels and sizes are the same for every fixture, so they are not columns of
    // Expect.
    EXPECT_EQ(d["blackReferenceLevel"], 16);
    EXPECT_EQ(d["whiteReferenceLevel"], 235);
    EXPECT_EQ(d["colorRange"], 225);
    EXPECT_EQ(d["componentWidth"], 8);
    EXPECT_EQ(d["horizontalSubsampling"], 2);
  }
}

TEST_F(InfoCommand, BadMediaIndexOpensWithItsMessage) {
  const CommandResult r = run(quoted(kCli) + " info --json " +
                    quoted(kFixtures + "omf2_two_cdci_mobs_bad_index.omf") + " 2>&1");
  // A bad media index still exits 0; the problem is reported in error_text, not as a failed open.
  ASSERT_EQ(r.status, 0) << r.out;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["codec"], "DV/C PAL");  // the matching mob's values stay
  EXPECT_EQ(j["frames"], 2);
  EXPECT_EQ(j["error_text"], "Bad Media Index");
}

TEST_F(InfoCommand, FailedOpenSaysWhyAndExits1) {
  // The order of the redirections matters: stderr is first pointed at the captured pipe and only
  // then is stdout sent to /dev/null, so out holds just the error message. Reversing them would
  // discard both streams.
  const CommandResult missing = run(quoted(kCli) + " info /nonexistent/x.omf 2>&1 >/dev/null");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "omfsrc: /nonexistent/x.omf: no such file\n");

  const CommandResult audio = run(quoted(kCli) + " info " + quoted(kFixtures + "omf2_no_picture_media.omf") +
                        " 2>&1 >/dev/null");
  EXPECT_EQ(audio.status, 1);
  // Only a non-empty message is required, because the wording for a file without picture media is
  // not pinned here.
  EXPECT_FALSE(audio.out.empty());
}

TEST_F(InfoCommand, ReportLandsInTheCurrentDirectoryUnderTheFileName) {
  const omfsrc::test::TempDir tmp("omfsrc_info_report");
  const fs::path dir = tmp.path();
  // The tool is started from the temporary directory, so the report's location shows it is written
  // to the current directory.
  const CommandResult r = run("cd " + quoted(dir.string()) + " && " + quoted(kCli) + " info --report " +
                    quoted(kFixtures + "omf2_dv_pal.omf") + " 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  // The report is named after the input file's name with "_avs_Info.txt" appended.
  const fs::path report = dir / "omf2_dv_pal.omf_avs_Info.txt";
  ASSERT_TRUE(fs::exists(report));
  std::ifstream in(report);
  std::string first;
  std::getline(in, first);
  // The report's first line is the input path exactly as it was passed on the command line.
  EXPECT_EQ(first, kFixtures + "omf2_dv_pal.omf");
  // Nothing is written beside the OMF file or anywhere else in the directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(InfoCommand, TextOutputNamesFormatAndCodec) {
  const CommandResult r = run(quoted(kCli) + " info " + quoted(kFixtures + "omf2_jfif_ntsc_fields.omf") + " 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  // The stored rate 2997/100 is shown as 30000/1001, and both print as 29.970. DisplayHeight 243
  // is one field, half of the 486-line frame.
  for (const char* line : {"size: 720x486\n", "frames: 6\n", "rate: 30000/1001 (29.970 fps, stored as 2997/100)\n",
                           "pixel type: YUY2\n", "codec: JFIF\n", "  DisplayHeight: 243\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

}  // namespace
