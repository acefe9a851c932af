// Start timecodes in the catalogue: along the file mob's clip to a tape mob's
// timecode track, in both revisions, non-drop 25 fps and drop-frame 29.97;
// a master mob's own timecode track where no tape gives one; broken chains
// (a missing mob, a chain that loops, a tape without timecode) give none.
// The text form is held to the well-known drop-frame numbers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "media/media_file.h"
#include "support/scratch_dir.h"
#include "support/omf_writer.h"

namespace omfsrc {
namespace {

namespace fs = std::filesystem;
using testing::OmfRevision;

TEST(Timecode, TextCountsDropFrameAsFfmpegDoes) {
  struct Case {
    int64_t frames;
    uint32_t fps;
    bool drop;
    const char* text;
  };
  const Case cases[] = {
      {0, 25, false, "00:00:00:00"},
      {900000 + 50, 25, false, "10:00:02:00"},
      {25 * 86400 + 1, 25, false, "00:00:00:01"},  // hours wrap at 24
      {1799, 30, true, "00:00:59;29"},
      {1800, 30, true, "00:01:00;02"},   // ;00 and ;01 are skipped
      {17981, 30, true, "00:09:59;29"},
      {17982, 30, true, "00:10:00;00"},  // each tenth minute keeps them
      {107892, 30, true, "01:00:00;00"},
      {3600, 60, true, "00:01:00;04"},   // 59.94: four numbers a minute
      {1800, 30, false, "00:01:00:00"},
      {100, 24, true, "00:00:04:04"},    // drop frame means nothing at 24 fps
  };
  for (const Case& c : cases)
    EXPECT_EQ(timecodeText(Timecode{c.frames, c.fps, c.drop}), c.text) << c.frames << " at " << c.fps;
}

class TimecodeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::scratchDir("timecode_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A DV file (two frames) whose file mob is set up by `edit`; the
  // catalogue's first entry.
  template <typename Edit>
  std::optional<Timecode> timecodeOf(OmfRevision revision, testing::Rational rate, Edit edit) {
    testing::VideoWrapOptions o;
    o.codec = "DV/C";
    o.revision = revision;
    o.rate = rate;
    o.height = 576;
    o.data = testing::DataSource::file(fs::path(OMFSRC_FIXTURES_DIR) / "media/dv25_pal_720x576.dif", 0,
                                       2 * 144000);
    testing::OmfFileSpec fileSpec;
    fileSpec.omf.revision = revision;
    fileSpec.media.push_back(testing::videoMedia(o));
    edit(fileSpec.media.back());
    const fs::path path = dir_ / "timecode.omf";
    testing::writeOmf(path, fileSpec);
    MediaFile file;
    EXPECT_GE(file.open(path.string()), 0) << file.error();
    if (file.catalogue().media.empty()) return std::nullopt;
    return file.catalogue().media.front().timecode;
  }

  fs::path dir_;
};

TEST_F(TimecodeFile, TheTapeMobsTimecodePlusWhereTheClipStartsOnTheTape) {
  struct Case {
    OmfRevision revision;
    testing::Rational rate;  // the media's and the file mob's edit rate
    testing::TimecodeTrack track;
    int64_t clipStart;
    const char* text;
  };
  const testing::Rational ntsc{30000, 1001};
  const Case cases[] = {
      {OmfRevision::Rev2, {25, 1}, {900000, 25, false, {25, 1}}, 50, "10:00:02:00"},
      {OmfRevision::Rev1, {25, 1}, {900000, 25, false, {25, 1}}, 50, "10:00:02:00"},
      {OmfRevision::Rev2, ntsc, {107892, 30, true, ntsc}, 1800, "01:01:00;02"},
      {OmfRevision::Rev1, ntsc, {107892, 30, true, ntsc}, 1800, "01:01:00;02"},
      // A timecode at 25 fps over a 50 fps clip: two edit units a frame.
      {OmfRevision::Rev2, {50, 1}, {900000, 25, false, {25, 1}}, 101, "10:00:02:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.revision == OmfRevision::Rev1 ? " rev 1" : " rev 2"));
    const std::optional<Timecode> tc = timecodeOf(c.revision, c.rate, [&](testing::MediaSpec& m) {
      m.tape = testing::TapeSource{};
      m.tape->timecode = c.track;
      m.tape->clipStart = c.clipStart;
    });
    ASSERT_TRUE(tc.has_value());
    EXPECT_EQ(tc->fps, c.track.fps);
    EXPECT_EQ(tc->drop, c.track.drop);
    EXPECT_EQ(timecodeText(*tc), c.text);
  }
}

TEST_F(TimecodeFile, AMasterMobsOwnTimecodeWhenNoTapeGivesOne) {
  for (OmfRevision revision : {OmfRevision::Rev1, OmfRevision::Rev2}) {
    const std::optional<Timecode> tc = timecodeOf(revision, {25, 1}, [](testing::MediaSpec& m) {
      m.masterTimecode = testing::TimecodeTrack{90000, 25, false, {25, 1}};
    });
    ASSERT_TRUE(tc.has_value());
    EXPECT_EQ(timecodeText(*tc), "01:00:00:00");
    // The tape's timecode wins over the master mob's.
    const std::optional<Timecode> both = timecodeOf(revision, {25, 1}, [](testing::MediaSpec& m) {
      m.masterTimecode = testing::TimecodeTrack{90000, 25, false, {25, 1}};
      m.tape = testing::TapeSource{};
      m.tape->timecode = testing::TimecodeTrack{180000, 25, false, {25, 1}};
    });
    ASSERT_TRUE(both.has_value());
    EXPECT_EQ(timecodeText(*both), "02:00:00:00");
  }
}

TEST_F(TimecodeFile, BrokenChainsGiveNone) {
  const testing::Uid fileMob{1, 7, 7};
  const testing::Uid tapeMob{1, 7, 8};
  struct Case {
    const char* what;
    testing::TapeSource tape;
  };
  testing::TapeSource missing;
  missing.clipSourceId = testing::Uid{1, 7, 99};
  testing::TapeSource loop;  // the tape has no timecode and leads back to the file mob
  loop.timecode.reset();
  loop.tapeMobId = tapeMob;
  loop.tapeClipSourceId = fileMob;
  testing::TapeSource toItself;  // the tape mob's clip names the tape mob
  toItself.timecode.reset();
  toItself.tapeMobId = tapeMob;
  toItself.tapeClipSourceId = tapeMob;
  testing::TapeSource none;
  none.timecode.reset();
  const Case cases[] = {{"missing mob", missing}, {"loop", loop}, {"self", toItself}, {"no timecode", none}};
  for (OmfRevision revision : {OmfRevision::Rev1, OmfRevision::Rev2})
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_FALSE(timecodeOf(revision, {25, 1}, [&](testing::MediaSpec& m) {
                     m.mobId = fileMob;
                     m.tape = c.tape;
                   }).has_value());
    }
}

}  // namespace
}  // namespace omfsrc
