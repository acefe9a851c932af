// The walk's rules that the fixtures do not show, read through the library:
// the exact edit-rate conversion and its rounding, the composition mob's
// default fade, and media groups.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "composition/composition.h"
#include "media/media_file.h"
#include "support/omf_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace omfsrc::composition;
namespace tw = omfsrc::testing;

TEST(ConvertPosition, ExactWithTheToolkitsRounding) {
  struct Case {
    int64_t p;
    Rational from, to;
    std::optional<int64_t> want;
  };
  const std::vector<Case> cases = {
      // Pro Tools: video frames on 44.1 kHz media, 1471.47 samples a frame; down to the sample.
      {44, {30000, 1001}, {44100, 1}, 64744},
      {45, {30000, 1001}, {44100, 1}, 66216},
      {-1, {30000, 1001}, {44100, 1}, -1472},
      // Back to frames: up to the frame that holds the sample.
      {64744, {44100, 1}, {30000, 1001}, 44},
      {64743, {44100, 1}, {30000, 1001}, 44},
      {1, {44100, 1}, {30000, 1001}, 1},
      // The toolkit's 29.97 and Premiere's samples.
      {2997, {2997, 100}, {48000, 1}, 4800000},
      {1, {2997, 100}, {48000, 1}, 1601},
      {5, {25, 1}, {48000, 1}, 9600},
      // The same rate written two ways counts the same units.
      {123456789, {30000, 1001}, {60000, 2002}, 123456789},
      // Unusable rates and results that do not fit.
      {10, {0, 1}, {48000, 1}, std::nullopt},
      {10, {25, 1}, {48000, -1}, std::nullopt},
      {INT64_MAX / 2, {1, 1}, {INT32_MAX, 1}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.p) + " at " + rationalText(c.from) + " to " + rationalText(c.to));
    EXPECT_EQ(convertPosition(c.p, c.from, c.to), c.want);
  }
}

class CompositionWalk : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/omfsrc_comp_walk_XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // Two picture media of 4 frames; `build` adds the composition mobs.
  static CompositionSet read(const std::string& name, const tw::CompositionBuilder& build) {
    tw::VideoWrapOptions o;
    o.codec = "AUNC";
    o.width = 16;
    o.height = 8;
    o.data = tw::DataSource::fill(16 * 8 * 2 * 4, 0x80);
    tw::OmfFileSpec layout;
    layout.media = {tw::videoMedia(o), tw::videoMedia(o)};
    layout.media[0].name = "first";
    layout.media[1].name = "second";
    layout.compositions = build;
    const fs::path file = dir_ / name;
    tw::writeOmf(file, layout);
    omfsrc::MediaFile media;
    EXPECT_TRUE(media.open(file.string()).ok());
    omfsrc::Result<CompositionSet> set = readCompositions(media.reader().omfFile, media.catalogue());
    EXPECT_TRUE(set.ok());
    return set.ok() ? set.value() : CompositionSet{};
  }

  static inline fs::path dir_;
};

uint32_t component(tw::OmfWriter& w, const char* cls, uint32_t kind, int64_t length) {
  const uint32_t o = w.newObject(cls);
  w.setObjRef(o, "OMFI:CPNT:DataKind", kind);
  w.setInt(o, "OMFI:CPNT:Length", tw::OmfType::Int32, length, "omfi:Length32");
  return o;
}

uint32_t clip(tw::OmfWriter& w, uint32_t kind, tw::Uid source, int64_t start, int64_t length) {
  const uint32_t o = component(w, "SCLP", kind, length);
  w.setUid(o, "OMFI:SCLP:SourceID", source);
  w.setInt(o, "OMFI:SCLP:SourceTrackID", tw::OmfType::UInt32, 1);
  w.setInt(o, "OMFI:SCLP:StartTime", tw::OmfType::Int32, start, "omfi:Position32");
  return o;
}

uint32_t mob(tw::OmfWriter& w, const char* cls, tw::Uid id, uint32_t segment, tw::Rational rate) {
  const uint32_t m = w.newObject(cls);
  w.setString(m, "OMFI:MOBJ:Name", cls);
  w.setUid(m, "OMFI:MOBJ:MobID", id);
  const uint32_t slot = w.newObject("MSLT");
  w.setRational(slot, "OMFI:MSLT:EditRate", rate);
  w.setObjRef(slot, "OMFI:MSLT:Segment", segment);
  const uint32_t desc = w.newObject("TRKD");
  w.setInt(desc, "OMFI:TRKD:TrackID", tw::OmfType::UInt32, 1);
  w.setObjRef(slot, "OMFI:MSLT:TrackDesc", desc);
  w.setObjRefArray(m, "OMFI:MOBJ:Slots", {slot});
  return m;
}

// A sound clip without fade properties takes the mob's default fade,
// counted at its DefFadeEditUnit (here 1/10 s on a 25/1 track: 5 frames);
// one with its own fade properties keeps them, even a "no fade" of length 0.
TEST_F(CompositionWalk, TheDefaultFadeAppliesToSoundClipsWithoutTheirOwn) {
  const CompositionSet set = read("default_fade.omf", [](tw::OmfWriter& w, const tw::CompositionContext& ctx) {
    const uint32_t plain = clip(w, ctx.soundKind, ctx.masterMobIds[0], 0, 20);
    const uint32_t own = clip(w, ctx.soundKind, ctx.masterMobIds[0], 0, 20);
    w.setInt(own, "OMFI:SCLP:FadeInLength", tw::OmfType::Int32, 0, "omfi:Length32");
    w.setIntAs(own, "OMFI:SCLP:FadeInType", "omfi:FadeType", 4, 0);
    w.setInt(own, "OMFI:SCLP:FadeOutLength", tw::OmfType::Int32, 3, "omfi:Length32");
    w.setIntAs(own, "OMFI:SCLP:FadeOutType", "omfi:FadeType", 4, 2);
    const uint32_t seq = component(w, "SEQU", ctx.soundKind, 40);
    w.setObjRefArray(seq, "OMFI:SEQU:Components", {plain, own});
    const uint32_t m = mob(w, "CMOB", tw::Uid{7, 7, 1}, seq, {25, 1});
    w.setInt(m, "OMFI:CMOB:DefFadeLength", tw::OmfType::Int32, 1, "omfi:Length32");
    w.setIntAs(m, "OMFI:CMOB:DefFadeType", "omfi:FadeType", 4, 1);
    w.setRational(m, "OMFI:CMOB:DefFadeEditUnit", {10, 1});
    return std::vector<uint32_t>{m};
  });
  ASSERT_EQ(set.compositions.size(), 1u);
  const Composition& c = set.compositions[0];
  EXPECT_EQ(c.defaultFade.length, 1);
  ASSERT_EQ(c.tracks.size(), 1u);
  const std::vector<Item>& items = c.tracks[0].items;
  ASSERT_EQ(items.size(), 2u);
  for (const Fade& f : {items[0].clip.fadeIn, items[0].clip.fadeOut}) {
    EXPECT_EQ(f.length, 2);  // 1 unit at 10/1 is 2.5 frames at 25/1, rounded down
    EXPECT_EQ(f.type, 1);
    EXPECT_EQ(f.source, FadeSource::MobDefault);
  }
  EXPECT_EQ(items[1].clip.fadeIn.length, 0);
  EXPECT_EQ(items[1].clip.fadeIn.source, FadeSource::Clip);
  EXPECT_EQ(items[1].clip.fadeOut.length, 3);
  EXPECT_EQ(items[1].clip.fadeOut.type, 2);
  EXPECT_EQ(items[1].clip.fadeOut.source, FadeSource::Clip);
}

// A master mob's media group offers renditions: the first whose media is in
// the catalogue serves; the offsets of every step add up.
TEST_F(CompositionWalk, AMediaGroupServesTheFirstRenditionThatIsThere) {
  const CompositionSet set = read("media_group.omf", [](tw::OmfWriter& w, const tw::CompositionContext& ctx) {
    const uint32_t group = component(w, "MGRP", ctx.pictureKind, 4);
    w.setObjRefArray(group, "OMFI:MGRP:Choices",
                     {clip(w, ctx.pictureKind, tw::Uid{9, 9, 9}, 0, 4), clip(w, ctx.pictureKind, ctx.fileMobIds[1], 1, 3)});
    const uint32_t master = mob(w, "MMOB", tw::Uid{7, 7, 2}, group, {25, 1});
    const uint32_t comp = mob(w, "CMOB", tw::Uid{7, 7, 1}, clip(w, ctx.pictureKind, tw::Uid{7, 7, 2}, 1, 2), {25, 1});
    return std::vector<uint32_t>{comp, master};
  });
  ASSERT_EQ(set.compositions.size(), 1u);
  const Item& item = set.compositions[0].tracks.at(0).items.at(0);
  EXPECT_EQ(item.clip.sourceKind, SourceKind::Master);
  ASSERT_EQ(item.clip.media.size(), 1u);
  const MediaSpan& s = item.clip.media[0];
  EXPECT_EQ(s.mediaIndex, 2);
  EXPECT_EQ(s.mediaOffset, 2);  // StartTime 1 in the composition + 1 in the group's choice
  EXPECT_EQ(s.lengthInMedia, 2);
  EXPECT_TRUE(s.reason.empty()) << s.reason;
  EXPECT_TRUE(set.compositions[0].allMediaAvailable());
}

}  // namespace
