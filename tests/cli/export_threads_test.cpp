// `omfsrc export --threads N` writes exactly the file one thread writes when
// it decodes and encodes (QuickTime output is fully determined by its
// content, so the files compare byte for byte), and a frame that cannot be
// read fails the export the same way whatever the thread count.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/fixture_path.h"
#include "support/run_tool.h"

namespace {

namespace fs = std::filesystem;

const std::string kOmfsrc = OMFSRC_CLI_PATH;

std::string slurp(const fs::path& path) { return omfsrc::test::readWholeText(path); }

struct Export {
  int status = -1;
  std::string file;  // the output's bytes; empty when none was left
  std::string err;
};

// One folder for the process's files, so that every run writes to the same
// output path and the messages of two runs compare equal.
const omfsrc::test::TempDir& scratch() {
  static const omfsrc::test::TempDir dir("omfsrc_export_threads");
  return dir;
}

Export exportWith(const std::string& input, const std::string& args, int threads) {
  const fs::path out = scratch() / "out.mov";
  fs::remove(out);
  const omfsrc::test::ToolRun r =
      omfsrc::test::runTool(kOmfsrc, "export " + omfsrc::test::shellQuoted(input) + " -o " +
                                         omfsrc::test::shellQuoted(out.string()) + " " + args +
                                         " --threads " + std::to_string(threads));
  Export e{r.status, fs::exists(out) ? slurp(out) : std::string(), r.err};
  fs::remove(out);
  return e;
}

std::string fixture(const std::string& name) { return omfsrc::test::omfFixture(name); }

TEST(ExportThreads, EveryThreadCountWritesTheSameFile) {
  struct Case {
    const char* file;
    const char* args;
  };
  const Case cases[] = {
      {"omf2_dv_pal.omf", "--video lossless"},
      {"omf2_dv_ntsc.omf", "--video lossless --start 1 --end 3"},
      {"omf2_jfif_pal_fields.omf", "--video lossless"},
      {"omf2_aunc_ntsc_full.omf", ""},
      {"omf2_cdci444_10bit.omf", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.args);
    const Export one = exportWith(fixture(c.file), c.args, 1);
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_FALSE(one.file.empty());
    for (int threads : {2, 3}) {
      const Export many = exportWith(fixture(c.file), c.args, threads);
      EXPECT_EQ(many.status, 0) << many.err;
      EXPECT_TRUE(many.file == one.file) << threads << " threads wrote another file";
    }
  }
}

TEST(ExportThreads, AFrameThatFailsFailsTheExportTheSameWay) {
  // A copy of the JFIF fixture with frame 2's first field wiped (the media
  // data starts at 1117, frame 2 at 102028 in it: fixtures README).
  const fs::path damaged = scratch() / "damaged.omf";
  std::string bytes = slurp(fixture("omf2_jfif_pal_fields.omf"));
  const size_t frame2 = 1117 + 102028;
  ASSERT_GT(bytes.size(), frame2 + 500);
  std::fill_n(bytes.begin() + frame2 + 20, 400, '\0');
  std::ofstream(damaged, std::ios::binary) << bytes;

  const Export one = exportWith(damaged.string(), "--video lossless", 1);
  EXPECT_EQ(one.status, 1);
  EXPECT_NE(one.err.find("frame 2: "), std::string::npos) << one.err;
  for (int threads : {2, 3}) {
    const Export many = exportWith(damaged.string(), "--video lossless", threads);
    EXPECT_EQ(many.status, 1);
    EXPECT_EQ(many.err, one.err);
    EXPECT_TRUE(many.file.empty()) << "a failed export left its file";
  }
  fs::remove(damaged);
}

TEST(ExportThreads, ThreadCountsOutsideTheRangeAreUsageErrors) {
  for (int threads : {0, 65})
    EXPECT_EQ(exportWith(fixture("omf2_dv_pal.omf"), "", threads).status, 2) << threads;
}

}  // namespace
