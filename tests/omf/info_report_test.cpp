// The info report, byte for byte against frozen reports of two fixtures (one
// per revision), plus the lines a golden file does not pin down: locators,
// a failed open, a header walk that finds no picture.
//
// The goldens hold "@OMF_PATH@" where the report prints the OMF file's path,
// since the fixtures' directory differs between checkouts.  To regenerate
// after a deliberate change: OMFSRC_UPDATE_GOLDEN=1 ./omf_info_report_test,
// then read the diff line by line.
#include "omf/omf_media_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/fixture_path.h"
#include "support/scratch_dir.h"

namespace omfsrc {
namespace {

using test::omfFixture;
namespace fs = std::filesystem;

constexpr const char* kPathToken = "@OMF_PATH@";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// Opens the fixture with a report and returns the report's text once the
// reader is torn down (the report is closed then).
std::string reportFor(const std::string& omf, const fs::path& reportPath, int32_t* openResult) {
  OmfMediaReader reader;
  EXPECT_TRUE(reader.openInfoFile(reportPath.string().c_str())) << reader.errorText;
  *openResult = reader.openFile(omf.c_str());
  reader.teardown();
  return slurp(reportPath);
}

class GoldenReport : public ::testing::TestWithParam<const char*> {};

TEST_P(GoldenReport, MatchesFrozenReport) {
  const std::string name = GetParam();
  const auto dir = test::scratchDir("info_report_" + name);
  const std::string omf = omfFixture(name + ".omf");
  int32_t result = 0;
  const std::string actual = reportFor(omf, dir / (name + ".omf_avs_Info.txt"), &result);
  ASSERT_EQ(result, 1);

  const fs::path golden = fs::path(OMFSRC_SOURCE_DIR) / "tests" / "golden" / (name + ".info.txt");
  if (std::getenv("OMFSRC_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(golden, std::ios::binary) << replaceAll(actual, omf, kPathToken);
    GTEST_SKIP() << "golden written: " << golden;
  }
  const std::string expected = replaceAll(slurp(golden), kPathToken, omf);
  ASSERT_FALSE(expected.empty()) << "missing golden " << golden;
  EXPECT_EQ(actual, expected);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GoldenReport,
                         ::testing::Values("omf1_jfif_pal_fields", "omf2_audio_then_jfif"));

// A source mob with two locators: the count line says 1, both paths follow,
// and the list ends with the status that stopped the iteration.  The report
// then carries on to the summary of the DV media chosen first.
TEST(InfoReport, LocatorListAndSummaryOfBadIndexFile) {
  const auto dir = test::scratchDir("info_report_locators");
  int32_t result = 0;
  const std::string text =
      reportFor(omfFixture("omf2_two_cdci_mobs_bad_index.omf"), dir / "r.txt", &result);
  ASSERT_EQ(result, 1);
  const std::string end = omfsGetErrorString(OM_ERR_NO_MORE_OBJECTS);
  const std::string locators =
      "\t  Locator Count: 1\n"
      "\t\tLocator: C:\\OMFI MediaFiles\\external_aunc_clip.omf\n"
      "\t\tLocator: /media/OMFI MediaFiles/external_aunc_clip.omf\n"
      "\t\tLocator Error: " + end + "\n";
  EXPECT_NE(text.find(locators), std::string::npos) << text;
  EXPECT_NE(text.find("\nDV/C PAL\nframeCount: 2\n"), std::string::npos);
  EXPECT_NE(text.find("Class & Property List: 0\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
}

TEST(InfoReport, FailedOpensLeaveWhatWasWritten) {
  const auto dir = test::scratchDir("info_report_failures");

  // The toolkit cannot open the file: the report exists and is empty.
  int32_t result = 0;
  const std::string none = reportFor((dir / "missing.omf").string(), dir / "missing.txt", &result);
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(fs::exists(dir / "missing.txt"));
  EXPECT_EQ(none, "");

  // No picture media: the header lines up to the object list, no mob walk,
  // no summary.
  const std::string omf = omfFixture("omf2_no_picture_media.omf");
  const std::string audio = reportFor(omf, dir / "audio.txt", &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(audio.rfind(omf + "\n\tFile Version: 2\nData Definition Count: ", 0), 0u) << audio;
  EXPECT_NE(audio.find("Media Count: 2\n\tMediaType: WAVE\n\tMediaType: AIFC\nClass & Property List: 0\n"),
            std::string::npos)
      << audio;
  EXPECT_EQ(audio.find("Mob Count"), std::string::npos);
  EXPECT_EQ(audio.find("frameCount"), std::string::npos);
}

TEST(InfoReport, OpenInfoFileFailureAndNoReportWithoutOne) {
  const auto dir = test::scratchDir("info_report_open");
  OmfMediaReader reader;
  const std::string bad = (dir / "no_such_dir" / "r.txt").string();
  EXPECT_FALSE(reader.openInfoFile(bad.c_str()));
  EXPECT_EQ(std::string(reader.errorText), "Unable to open infoFile:\n" + bad);
  EXPECT_FALSE(reader.infoEnabled);
  // The clip goes on without a report; the open succeeds and writes nothing.
  EXPECT_EQ(reader.openFile(omfFixture("omf2_dv_pal.omf").c_str()), 1);
  EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace
}  // namespace omfsrc
