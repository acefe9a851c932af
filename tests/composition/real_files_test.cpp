// The compositions of files real editors wrote (tests/fixtures/real): each
// is listed, every clip reaches embedded media, and Pro Tools' positions at
// 30000/1001 land on the samples its 44.1 kHz media hold.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "composition/tool_run.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using omfsrc::testing::quoted;
using omfsrc::testing::runOmfsrc;

const fs::path kReal = fs::path(OMFSRC_FIXTURES_DIR) / "real";

Json runJson(const std::string& args) {
  const omfsrc::testing::ToolRun r = runOmfsrc(args);
  EXPECT_EQ(r.status, 0) << r.err;
  return Json::parse(r.out);
}

// Every clip of the composition, track by track.
std::vector<std::pair<std::string, Json>> clipsOf(const Json& timeline) {
  std::vector<std::pair<std::string, Json>> clips;
  for (const Json& t : timeline.at("composition").at("tracks"))
    for (const Json& i : t.at("items"))
      if (i.at("kind") == "clip") clips.emplace_back(t.at("name").get<std::string>(), i);
  return clips;
}

struct RealFile {
  const char* file;
  const char* composition;  // as the fixtures' README names it
  int soundTracks;
  size_t clips;
};

TEST(RealFiles, EachCompositionIsListedAndEveryClipReachesEmbeddedMedia) {
  const std::vector<RealFile> files = {
      {"ProTools9-Sample02.omf", "ProTools9-Sample02", 2, 4},
      {"LogicPro-omfv1.OMF", "ProTools9-Sample02", 1, 1},
      {"Auditioncs55-s01.omf", "Untitled Session 1.sesx", 6, 6},
  };
  for (const RealFile& f : files) {
    SCOPED_TRACE(f.file);
    const Json list = runJson("compositions " + quoted(kReal / f.file) + " --json");
    ASSERT_EQ(list.at("compositions").size(), 1u);
    const Json& c = list.at("compositions")[0];
    EXPECT_EQ(c.at("name"), f.composition);
    EXPECT_EQ(c.at("tracks").at("sound"), f.soundTracks);
    EXPECT_EQ(c.at("tracks").at("timecode"), 1);
    EXPECT_TRUE(c.at("media_available").get<bool>());

    const Json media = runJson("media " + quoted(kReal / f.file) + " --json");
    const Json timeline = runJson("timeline " + quoted(kReal / f.file) + " --json");
    const auto clips = clipsOf(timeline);
    ASSERT_EQ(clips.size(), f.clips);
    for (const auto& [track, clip] : clips) {
      SCOPED_TRACE(track + " item " + std::to_string(clip.at("index").get<int>()));
      const Json& spans = clip.at("clip").at("media");
      ASSERT_EQ(spans.size(), 1u);
      const Json& s = spans[0];
      ASSERT_TRUE(s.at("media_index").is_number()) << s.at("reason");
      const Json& m = media.at("media").at(s.at("media_index").get<size_t>() - 1);
      EXPECT_EQ(m.at("location"), "embedded");
      EXPECT_EQ(m.at("kind"), "sound");
      EXPECT_EQ(s.at("media_mob_id"), m.at("mob_id"));
      EXPECT_FALSE(s.at("past_end").get<bool>());
      EXPECT_LE(s.at("media_offset").get<int64_t>() + s.at("length_in_media").get<int64_t>(),
                m.at("samples").get<int64_t>());
      EXPECT_EQ(m.at("compositions"), Json::array({1}));
    }
  }
}

// Pro Tools counts its sound tracks in video frames at 30000/1001: a frame
// is 1471.47 samples of 44.1 kHz.  The sample-accurate edit puts the cut at
// frame 44 = sample 64744.68, so the first clip plays 64744 samples and the
// second the 1472 samples of its media (66216 - 64744), exactly the media's
// length: the clips tile the track without a gap or an overlap.
TEST(RealFiles, ProToolsFramePositionsLandOnTheMediaSamples) {
  const Json timeline = runJson("timeline " + quoted(kReal / "ProTools9-Sample02.omf") + " --json");
  const Json media = runJson("media " + quoted(kReal / "ProTools9-Sample02.omf") + " --json");
  int sound = 0;
  for (const Json& t : timeline.at("composition").at("tracks")) {
    EXPECT_EQ(t.at("edit_rate"), "30000/1001");
    EXPECT_EQ(t.at("length"), 45);
    if (t.at("kind") != "sound") continue;
    ++sound;
    SCOPED_TRACE(t.at("track_id").dump());
    const Json& items = t.at("items");
    ASSERT_EQ(items.size(), 2u);
    struct Want {
      int64_t position, length, positionInMedia, lengthInMedia, mediaFrames;
    };
    const Want want[] = {{0, 44, 0, 64744, 66217}, {44, 1, 64744, 1472, 1472}};
    for (size_t i = 0; i < 2; ++i) {
      const Json& s = items[i].at("clip").at("media")[0];
      EXPECT_EQ(items[i].at("position"), want[i].position);
      EXPECT_EQ(items[i].at("length"), want[i].length);
      EXPECT_EQ(s.at("media_rate"), "44100/1");
      EXPECT_EQ(s.at("media_offset"), 0);
      EXPECT_EQ(s.at("position_in_media"), want[i].positionInMedia);
      EXPECT_EQ(s.at("length_in_media"), want[i].lengthInMedia);
      EXPECT_EQ(media.at("media").at(s.at("media_index").get<size_t>() - 1).at("samples"), want[i].mediaFrames);
      EXPECT_NEAR(items[i].at("position_seconds").get<double>(), want[i].position * 1001.0 / 30000.0, 1e-12);
    }
  }
  EXPECT_EQ(sound, 2);
}

// Audition wraps every clip in a nested scope whose gain is unity and whose
// pan puts the _L tracks left and the _R tracks right.
TEST(RealFiles, AuditionClipGainAndPanComeFromTheNestedEffects) {
  const Json timeline = runJson("timeline " + quoted(kReal / "Auditioncs55-s01.omf") + " --json");
  for (const auto& [track, item] : clipsOf(timeline)) {
    SCOPED_TRACE(track);
    const Json& clip = item.at("clip");
    EXPECT_EQ(item.at("component"), "NEST");
    ASSERT_EQ(clip.at("gains").size(), 1u);
    EXPECT_EQ(clip.at("gains")[0].at("value").at("value"), "536870912/536870912");
    ASSERT_FALSE(clip.at("pan").is_null());
    const bool left = track.size() > 2 && track.substr(track.size() - 2) == "_L";
    EXPECT_EQ(clip.at("pan").at("value").at("value"), left ? "0/32768" : "32768/32768");
  }
}

}  // namespace
