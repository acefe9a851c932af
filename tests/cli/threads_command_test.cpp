// `omfsrc frames --threads N` writes exactly what one thread writes: the same
// bytes in the same order, for every codec that decodes in parallel, over
// whole clips and ranges, and stops at the same frame with the same message
// when a frame cannot be read.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/fixture_path.h"
#include "support/run_tool.h"

namespace {

namespace fs = std::filesystem;

const std::string kOmfsrc = OMFSRC_CLI_PATH;

using Output = omfsrc::test::ToolRun;

std::string slurp(const fs::path& path) { return omfsrc::test::readWholeText(path); }

Output frames(const std::string& args) { return omfsrc::test::runTool(kOmfsrc, "frames " + args + " -o -"); }

std::string fixture(const std::string& name) { return omfsrc::test::shellQuoted(omfsrc::test::omfFixture(name)); }

TEST(ThreadsCommand, EveryThreadCountWritesTheSameBytes) {
  const std::string cases[] = {
      fixture("omf2_dv_pal.omf"),
      fixture("omf2_dv_ntsc.omf") + " --start 1 --end 3",
      fixture("omf2_jfif_pal_fields.omf") + " --order 0",
      fixture("omf2_aunc_ntsc_full.omf") + " --format raw",
      fixture("omf2_cdci444_10bit.omf"),
      fixture("omf2_mpg2_longgop_pal.omf") + " --start 3 --end 9",
  };
  for (const std::string& args : cases) {
    SCOPED_TRACE(args);
    const Output one = frames(args + " --threads 1");
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_FALSE(one.out.empty());
    for (int threads : {2, 3, 8}) {
      const Output many = frames(args + " --threads " + std::to_string(threads));
      EXPECT_EQ(many.status, 0) << many.err;
      EXPECT_TRUE(many.out == one.out) << threads << " threads wrote other bytes";
    }
  }
}

TEST(ThreadsCommand, AFrameThatFailsStopsTheOutputThereWhateverTheThreads) {
  // A copy of the JFIF fixture with frame 2's first field wiped: frames 0 and
  // 1 are written, then the run fails on frame 2 with its reason.
  const omfsrc::test::TempDir dir("omfsrc_threads");
  const fs::path damaged = dir / "damaged.omf";
  std::string bytes = slurp(omfsrc::test::omfFixture("omf2_jfif_pal_fields.omf"));
  // The media data starts at 1117; frame 2 at 102028 in it (fixtures README).
  const size_t frame2 = 1117 + 102028;
  ASSERT_GT(bytes.size(), frame2 + 500);
  std::fill_n(bytes.begin() + frame2 + 20, 400, '\0');
  std::ofstream(damaged, std::ios::binary) << bytes;

  const Output one = frames("'" + damaged.string() + "' --threads 1");
  EXPECT_EQ(one.status, 1);
  for (int threads : {2, 4}) {
    const Output many = frames("'" + damaged.string() + "' --threads " + std::to_string(threads));
    EXPECT_EQ(many.status, 1);
    EXPECT_EQ(many.err, one.err);
    EXPECT_TRUE(many.out == one.out);
  }
  EXPECT_NE(one.err.find("frame 2 cannot be read"), std::string::npos) << one.err;
  fs::remove(damaged);
}

TEST(ThreadsCommand, ThreadCountsOutsideTheRangeAreUsageErrors) {
  EXPECT_EQ(frames(fixture("omf2_dv_pal.omf") + " --threads 0").status, 2);
  EXPECT_EQ(frames(fixture("omf2_dv_pal.omf") + " --threads 65").status, 2);
}

}  // namespace
