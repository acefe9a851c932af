// The MLT project's frame rate and its rounding: the rate is chosen so that
// every clip falls on a frame where one can, and what still falls between
// frames is placed on the nearest frame and said.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/mlt_project.h"

using namespace omfsrc::session;

namespace {

SessionPlan planWith(std::vector<std::int64_t> positions, std::int64_t length) {
  SessionPlan plan;
  plan.sampleRate = 48000;
  plan.sources.push_back({"a.wav", 1, 1000000});
  Track t;
  t.name = "A1";
  for (std::int64_t p : positions) {
    Region r;
    r.name = "clip";
    r.position = p;
    r.length = length;
    t.regions.push_back(r);
  }
  plan.tracks.push_back(t);
  plan.rangeEnd = positions.back() + length;
  return plan;
}

}  // namespace

TEST(MltFrameRate, PutsEveryClipOnAFrameWhereItCan) {
  struct Case {
    std::vector<std::int64_t> positions;
    std::int64_t length;
    std::optional<FrameRate> picture, timecode;
    FrameRate want;
  };
  const Case cases[] = {
      {{1920, 7680}, 1920, std::nullopt, FrameRate{25, 1}, {25, 1}},     // the timecode track's rate fits
      {{4800, 24000}, 14400, std::nullopt, FrameRate{25, 1}, {30, 1}},   // 0.1 s steps: 30 fps, not 25
      {{1200, 6000}, 1200, std::nullopt, std::nullopt, {40, 1}},         // none of the usual: 48000 / 1200
      {{1, 4801}, 4800, std::nullopt, FrameRate{30000, 1001}, {30000, 1001}},  // nothing fits: timecode's
      {{1, 4801}, 4800, FrameRate{24, 1}, FrameRate{25, 1}, {24, 1}},    // a picture track decides
  };
  for (const Case& c : cases) {
    const FrameRate r = chooseFrameRate(planWith(c.positions, c.length), c.picture, c.timecode);
    EXPECT_EQ(r.num, c.want.num) << c.positions[0];
    EXPECT_EQ(r.den, c.want.den) << c.positions[0];
  }
}

TEST(MltProject, RoundsPositionsBetweenFramesToTheNearestAndSaysSo) {
  SessionPlan plan = planWith({1000, 4800}, 1920);  // 1000 samples = 0.52 frames at 25 fps
  std::vector<std::string> notes;
  omfsrc::Result<std::string> xml = mltProjectXml(plan, {}, MltProfile{{25, 1}}, "m", 0, notes);
  ASSERT_TRUE(xml);
  EXPECT_NE(xml->find("<entry producer=\"source1\" in=\"0\" out=\"0\"/>"), std::string::npos) << *xml;
  ASSERT_FALSE(notes.empty());
  EXPECT_NE(notes[0].find("start at sample 1000 falls between frames (frame 0.520833333 at 25/1 fps); rounded to frame 1"),
            std::string::npos)
      << notes[0];
  // Names from the file cannot break the document.
  plan.tracks[0].name = "A\"1<x>";
  notes.clear();
  xml = mltProjectXml(plan, {}, MltProfile{{25, 1}}, "m", 0, notes);
  ASSERT_TRUE(xml);
  EXPECT_NE(xml->find("A&quot;1&lt;x&gt;"), std::string::npos);
  EXPECT_EQ(xml->find("A\"1<x>"), std::string::npos);
}
