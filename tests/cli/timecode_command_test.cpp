// The start timecode as `info --json` and `media --json` give it ("timecode",
// as ffprobe writes it), and as `export` writes it into the output, read back
// with ffprobe: from writer-made files whose file mob's clip comes from a tape
// mob with a timecode track, 25 fps in revision 2 and drop-frame 29.97 in
// revision 1, and one frame on for an export from frame 1.  A file without
// one has no "timecode" at all.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "support/omf_writer.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace tw = omfsrc::testing;

const std::string kCli = OMFSRC_CLI_PATH;

std::string capture(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

nlohmann::json jsonOf(const std::string& command) {
  return nlohmann::json::parse(capture(command), nullptr, false);
}

// The "timecode" tag of an ffprobe section, in any letter case.
std::string timecodeTag(const nlohmann::json& section) {
  if (!section.contains("tags")) return {};
  for (const char* key : {"timecode", "TIMECODE"})
    if (section["tags"].contains(key)) return section["tags"][key].get<std::string>();
  return {};
}

struct Case {
  const char* name;
  tw::OmfRevision revision;
  tw::Rational rate;
  tw::TimecodeTrack track;
  int64_t clipStart;
  const char* timecode;
  const char* second;  // the timecode of frame 1
};

class TimecodeCommand : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    tmp_ = std::make_unique<omfsrc::test::TempDir>("omfsrc_timecode");
    dir_ = tmp_->path();
    const Case& c = GetParam();
    tw::VideoWrapOptions o;
    o.codec = "DV/C";
    o.revision = c.revision;
    o.rate = c.rate;
    o.height = 576;
    o.data = tw::DataSource::file(fs::path(OMFSRC_FIXTURES_DIR) / "media/dv25_pal_720x576.dif", 0, 2 * 144000);
    tw::OmfFileSpec fileSpec;
    fileSpec.omf.revision = c.revision;
    fileSpec.media.push_back(tw::videoMedia(o));
    fileSpec.media.back().tape = tw::TapeSource{};
    fileSpec.media.back().tape->timecode = c.track;
    fileSpec.media.back().tape->clipStart = c.clipStart;
    omf_ = dir_ / "tape.omf";
    tw::writeOmf(omf_, fileSpec);
  }
  void TearDown() override { tmp_.reset(); }

  std::unique_ptr<omfsrc::test::TempDir> tmp_;
  fs::path dir_, omf_;
};

TEST_P(TimecodeCommand, InfoAndMediaJsonGiveIt) {
  const nlohmann::json info = jsonOf("'" + kCli + "' info --json '" + omf_.string() + "'");
  ASSERT_TRUE(info.is_object());
  EXPECT_EQ(info.value("timecode", ""), GetParam().timecode);
  const nlohmann::json media = jsonOf("'" + kCli + "' media --json '" + omf_.string() + "'");
  ASSERT_TRUE(media.is_object());
  ASSERT_FALSE(media["media"].empty());
  EXPECT_EQ(media["media"][0].value("timecode", ""), GetParam().timecode);
}

TEST_P(TimecodeCommand, ExportWritesItForFfprobe) {
  for (const char* extension : {".mkv", ".mov"}) {
    SCOPED_TRACE(extension);
    for (const char* video : {"copy", "lossless"}) {
      SCOPED_TRACE(video);
      const fs::path out = dir_ / (std::string("out_") + video + extension);
      ASSERT_EQ(std::system(("'" + kCli + "' export '" + omf_.string() + "' -o '" + out.string() +
                             "' --video " + video + " 2>/dev/null").c_str()),
                0);
      const nlohmann::json probe =
          jsonOf("ffprobe -v error -show_entries format_tags:stream_tags -of json '" + out.string() + "'");
      ASSERT_TRUE(probe.is_object());
      // QuickTime's timecode track reads back as "timecode"; Matroska's tags
      // keep upper-case names ("TIMECODE").
      std::string found = timecodeTag(probe["format"]);
      if (found.empty() && !probe["streams"].empty()) found = timecodeTag(probe["streams"][0]);
      EXPECT_EQ(found, GetParam().timecode);
    }
  }
  // From frame 1 on, the file starts one frame later.
  const fs::path out = dir_ / "from1.mov";
  ASSERT_EQ(std::system(("'" + kCli + "' export '" + omf_.string() + "' -o '" + out.string() +
                         "' --start 1 2>/dev/null").c_str()),
            0);
  const nlohmann::json probe =
      jsonOf("ffprobe -v error -show_entries format_tags:stream_tags -of json '" + out.string() + "'");
  ASSERT_TRUE(probe.is_object());
  EXPECT_EQ(timecodeTag(probe["streams"][0]), GetParam().second);
}

const Case kCases[] = {
    {"rev2_25", tw::OmfRevision::Rev2, {25, 1}, {900000, 25, false, {25, 1}}, 50, "10:00:02:00", "10:00:02:01"},
    {"rev1_2997df", tw::OmfRevision::Rev1, {30000, 1001}, {107892, 30, true, {30000, 1001}}, 1800, "01:01:00;02", "01:01:00;03"},
};
INSTANTIATE_TEST_SUITE_P(Files, TimecodeCommand, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(TimecodeCommandFixtures, AFileWithoutOneHasNoTimecode) {
  const std::string omf = std::string(OMFSRC_FIXTURES_DIR) + "/omf/omf2_dv_pal.omf";
  const nlohmann::json info = jsonOf("'" + kCli + "' info --json '" + omf + "'");
  ASSERT_TRUE(info.is_object());
  EXPECT_FALSE(info.contains("timecode"));
  const nlohmann::json media = jsonOf("'" + kCli + "' media --json '" + omf + "'");
  ASSERT_TRUE(media.is_object());
  EXPECT_FALSE(media["media"][0].contains("timecode"));
}

}  // namespace
