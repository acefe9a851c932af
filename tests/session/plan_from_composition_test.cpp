// A composition's sound tracks as regions: positions counted in samples from
// the track's edit rate, crossfades as the later clip's fade-in, clip gain and
// its curve, and what cannot be carried said in the notes.
#include <gtest/gtest.h>

#include "session/plan_from_composition.h"

using namespace omfsrc;
using namespace omfsrc::session;
using composition::ItemKind;

namespace {

// Builds a clip item whose single media span covers the item's own position and length.
// posInMedia, offset and lenInMedia fill the span's place and length in the media.
composition::Item clip(std::int64_t pos, std::int64_t len, int media, std::int64_t posInMedia, std::int64_t offset,
                       std::int64_t lenInMedia) {
  composition::Item it;
  it.kind = ItemKind::Clip;
  it.position = pos;
  it.length = len;
  composition::MediaSpan s;
  s.position = pos;
  s.length = len;
  s.mediaIndex = media;
  s.positionInMedia = posInMedia;
  s.mediaOffset = offset;
  s.lengthInMedia = lenInMedia;
  it.clip.media.push_back(s);
  return it;
}

// A crossfade transition item. In the test it sits over the start of the next clip, and its length
// becomes that clip's fade-in.
composition::Item crossfade(std::int64_t pos, std::int64_t len) {
  composition::Item it;
  it.kind = ItemKind::Transition;
  it.position = pos;
  it.length = len;
  it.transition.kind = composition::TransitionKind::Crossfade;
  return it;
}

// A sound track of the given edit rate; item positions and lengths on it are counted in that
// rate's units.
composition::Track soundTrack(std::uint32_t id, composition::Rational rate) {
  composition::Track t;
  t.trackId = id;
  t.kind = composition::DataKind::Sound;
  t.editRate = rate;
  return t;
}

}  // namespace

// First clip: media offset 100 becomes the region's start, and its own 480-sample fade-in is kept.
// The crossfade at 9600 for 2400 turns into the second region's fade-in. The third clip names
// media 3, which is not in the list, so it yields no region and only a note.
TEST(PlanFromComposition, ClipsCrossfadesGainsAndNotes) {
  composition::Composition comp;
  comp.index = 1;
  composition::Track a1 = soundTrack(1, {48000, 1});
  a1.name = "Dialogue";
  a1.items.push_back(clip(0, 12000, 1, 0, 100, 12000));
  a1.items.back().clip.fadeIn = {480, 1, composition::FadeSource::Clip};
  a1.items.push_back(crossfade(9600, 2400));
  a1.items.push_back(clip(9600, 14400, 2, 9600, 0, 14400));
  // The varying gain's points are pairs of (fraction of the clip, value). The middle point at 1/2
  // of 14400 samples lands at offset 7200, and the last point's value 1/4 gives gain 0.25.
  composition::Gain g;
  g.multiplier.varying = true;
  g.multiplier.points = {{{0, 1}, {0, 1}}, {{1, 2}, {1, 1}}, {{1, 1}, {1, 4}}};
  a1.items.back().clip.gains.push_back(g);
  // A constant multiplier of 1/2 on the same clip ends up as the region's overall gain of 0.5,
  // separate from the envelope.
  composition::Gain half;
  half.multiplier.constant = {1, 2};
  a1.items.back().clip.gains.push_back(half);
  a1.items.push_back(clip(24000, 48000, 3, 24000, 0, 48000));  // media missing from the list
  // The track's length of 72000 gives the plan's rangeEnd, which the assertions further down
  // check.
  a1.length = 72000;
  comp.tracks.push_back(a1);

  // A 25/1 sound track: positions in frames become 1920 samples each.
  composition::Track a2 = soundTrack(2, {25, 1});
  // At 25 frames per second against the 48000 Hz plan, one frame is 1920 samples. So position 2
  // becomes 3840 and length 3 becomes 5760.
  a2.items.push_back(clip(2, 3, 1, 3840, 0, 5760));
  a2.items.back().clip.media[0].pastEnd = true;
  a2.length = 5;
  comp.tracks.push_back(a2);

  // A picture track yields no region: the plan keeps two tracks. It is only reported in a note,
  // "picture track V1 (1 clips)".
  composition::Track v1;
  v1.kind = composition::DataKind::Picture;
  v1.trackId = 1;
  v1.items.push_back(clip(0, 10, 9, 0, 0, 10));
  comp.tracks.push_back(v1);

  const std::vector<SoundMedia> media = {{1, "sweep", "1_sweep.wav", 1, 48000, 48000},
                                         {2, "ramp", "2_ramp.wav", 1, 48000, 48000}};
  // sampleRate 48000 is asserted next; only the two listed media become sources, in list order.
  auto plan = planFromComposition(comp, media, {"s", 2});
  ASSERT_TRUE(plan.ok()) << plan.error().message;
  EXPECT_EQ(plan->sampleRate, 48000);
  ASSERT_EQ(plan->tracks.size(), 2u);
  ASSERT_EQ(plan->sources.size(), 2u);
  EXPECT_EQ(plan->sources[0].fileName, "1_sweep.wav");

  const Track& t1 = plan->tracks[0];
  EXPECT_EQ(t1.name, "Dialogue");
  ASSERT_EQ(t1.regions.size(), 2u);
  EXPECT_EQ(t1.regions[0].position, 0);
  EXPECT_EQ(t1.regions[0].start, 100);
  EXPECT_EQ(t1.regions[0].fadeIn.length, 480);
  EXPECT_EQ(t1.regions[1].position, 9600);
  EXPECT_EQ(t1.regions[1].fadeIn.length, 2400);  // the crossfade
  EXPECT_DOUBLE_EQ(t1.regions[1].gain, 0.5);
  ASSERT_EQ(t1.regions[1].envelope.size(), 3u);
  EXPECT_EQ(t1.regions[1].envelope[1].offset, 7200);
  EXPECT_DOUBLE_EQ(t1.regions[1].envelope[2].gain, 0.25);

  const Track& t2 = plan->tracks[1];
  // A track with no name is named from its kind and trackId, here "A2".
  EXPECT_EQ(t2.name, "A2");
  ASSERT_EQ(t2.regions.size(), 1u);
  EXPECT_EQ(t2.regions[0].position, 3840);
  EXPECT_EQ(t2.regions[0].length, 5760);
  EXPECT_EQ(plan->rangeEnd, 72000);

  // Searches every note for a substring, so the test does not depend on the order of the notes or
  // on their full wording.
  auto noted = [&](const char* words) {
    for (const std::string& n : plan->notes)
      if (n.find(words) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(noted("media missing"));
  EXPECT_TRUE(noted("picture track V1 (1 clips)"));
}

// The clip runs 60000 samples over media of 48000. The region is cut to 48000, and the 12000
// samples lost are reported as 12000 / 48000 = 0.250 s.
TEST(PlanFromComposition, PastTheMediaEndIsCutAndSaid) {
  composition::Composition comp;
  composition::Track a1 = soundTrack(1, {48000, 1});
  a1.items.push_back(clip(0, 60000, 1, 0, 0, 60000));
  a1.items.back().clip.media[0].pastEnd = true;
  comp.tracks.push_back(a1);
  auto plan = planFromComposition(comp, {{1, "m", "1_m.wav", 1, 48000, 48000}}, {"s", 2});
  ASSERT_TRUE(plan.ok());
  ASSERT_EQ(plan->tracks[0].regions.size(), 1u);
  EXPECT_EQ(plan->tracks[0].regions[0].length, 48000);
  ASSERT_FALSE(plan->notes.empty());
  EXPECT_NE(plan->notes[0].find("0.250 s past the end"), std::string::npos) << plan->notes[0];
}

// A composition with no sound track at all, here none of any kind, yields an error rather than an
// empty plan.
TEST(PlanFromComposition, NoSoundTrackIsAnError) {
  composition::Composition comp;
  comp.index = 3;
  EXPECT_FALSE(planFromComposition(comp, {}, {"s", 2}).ok());
}
