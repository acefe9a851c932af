// `omfsrc timeline --json`, run as a program would, on the composition
// fixtures: every track table of tests/fixtures/compositions/README.md,
// row by row (component, position, length, the file and master mob a clip
// reaches, its offset and length in the media, fades, gains, pans,
// transitions, effects), plus what `compositions` lists for each file.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "composition/tool_run.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Path of the built command-line tool, fixed at build time; the first test asserts it exists
// before running anything.
const std::string kCli = OMFSRC_CLI_PATH;
// Every fixture name below is resolved in this directory and passed to the tool inside single
// quotes.
const fs::path kFixtures = fs::path(OMFSRC_FIXTURES_DIR) / "compositions";

using omfsrc::testing::ToolRun;
// Runs the tool with its stdout and stderr captured separately; callers must quote any path
// themselves.
ToolRun omfsrc(const std::string& args) { return omfsrc::testing::runOmfsrc(args); }

// A composition of 0 leaves out --composition, so the tool picks its own default, which the
// listing test shows is the primary mob. A non-zero exit is recorded as a failure, but the output
// is still parsed.
Json timeline(const std::string& file, int composition = 0) {
  const std::string args = "timeline '" + (kFixtures / file).string() + "' --json" +
                           (composition > 0 ? " --composition " + std::to_string(composition) : "");
  const ToolRun r = omfsrc(args);
  EXPECT_EQ(r.status, 0) << r.err;
  return Json::parse(r.out);
}

// Every mob of these files is (1, 1797539327, minor): rows name the minor.
constexpr uint32_t kMajor = 1797539327;
// Builds the three-number mob ID array the JSON uses, for example mob(1030975443) gives [1,
// 1797539327, 1030975443].
Json mob(uint32_t minor) { return Json::array({1, kMajor, minor}); }

// "1/2", or "linear 0/1:0/1 1/2:1/1 ..." for a varying value.
std::string valueText(const Json& v) {
  // A constant value returns its string unchanged. A varying value is joined into one line as the
  // interpolation followed by time:value pairs, so kA2Gain reads "linear 0/1:0/1 1/2:1/1 1/1:1/4".
  if (!v.at("varying").get<bool>()) return v.at("value").get<std::string>();
  std::string text = v.at("interpolation").get<std::string>();
  for (const Json& p : v.at("points"))
    text += " " + p.at("time").get<std::string>() + ":" + p.at("value").get<std::string>();
  return text;
}

// One stretch of media that a clip reaches, in file-mob units. The tables give it positionally, so
// {up, {upMaster}, 2400, 24000, 4800} sets file, via, offset, length and positionInMedia in that
// order.
struct Span {
  uint32_t file = 0;               // file mob minor
  std::vector<uint32_t> via;       // master / composition minors, outermost first
  int64_t offset = 0;              // first media unit played
  int64_t length = 0;              // media units
  int64_t positionInMedia = -1;    // the track position in media units (-1: not checked)
};

// One expected item of a track. The tables fill it in field order: kind, component, position,
// length, media, gains, pan, fadeIn, fadeOut, transition, cut, effectId, level. Empty braces keep
// a field at its default, as in a transition row {..., {}, {}, {}, 0, 0, "crossfade", 2400, ...}.
struct Row {
  const char* kind;
  const char* component;
  int64_t position, length;
  std::vector<Span> media = {};
  std::vector<std::string> gains = {};
  std::string pan = {};
  int64_t fadeIn = 0, fadeOut = 0;  // lengths; the fixtures' fades are all linear amplitude
  const char* transition = nullptr;  // transition kind
  int64_t cut = 0;
  const char* effectId = nullptr;    // transition or effect
  std::string level = {};
  const char* fallback = nullptr;    // effect: "rendering" / "bypass"
  const char* timecode = nullptr;
};

// One track's expected header and its items in JSON order.
struct TrackTable {
  uint32_t id;  // TrackID, or the label in revision 1
  const char* name;
  const char* kind;
  const char* rate;
  int64_t length;
  std::vector<Row> rows;
};

// A clip whose media may be missing: the linked file's Mac locator names a
// plain WAV with IsOMFI true, which is found only where the locator rules
// treat such a file as raw media.
constexpr uint32_t kMayBeMissing = 1030975458;

// Compares one JSON track with its table. The file's revision picks the key that holds want.id:
// "track_id" for revision 2, "label" otherwise.
void expectTrack(const Json& track, const TrackTable& want, int revision) {
  SCOPED_TRACE("track " + std::to_string(want.id) + " " + want.name);
  EXPECT_EQ(track.at(revision == 2 ? "track_id" : "label"), want.id);
  EXPECT_EQ(track.at("name"), want.name);
  EXPECT_EQ(track.at("kind"), want.kind);
  EXPECT_EQ(track.at("edit_rate"), want.rate);
  EXPECT_EQ(track.at("length"), want.length);
  const Json& items = track.at("items");
  // On a count mismatch, ASSERT returns from this function, so no rows are compared at all.
  ASSERT_EQ(items.size(), want.rows.size());
  for (size_t i = 0; i < want.rows.size(); ++i) {
    const Row& w = want.rows[i];
    const Json& it = items[i];
    SCOPED_TRACE("row " + std::to_string(i + 1));
    EXPECT_EQ(it.at("kind"), w.kind);
    EXPECT_EQ(it.at("component"), w.component);
    EXPECT_EQ(it.at("position"), w.position);
    EXPECT_EQ(it.at("length"), w.length);
    // Every fixture item must resolve, so its reason string has to be empty.
    EXPECT_EQ(it.at("reason"), "");
    // Media, gains, pan and fades are compared only when the JSON item has a clip object. A Row's
    // media is ignored for items without one.
    if (it.contains("clip")) {
      const Json& clip = it.at("clip");
      const Json& media = clip.at("media");
      ASSERT_EQ(media.size(), w.media.size());
      for (size_t s = 0; s < w.media.size(); ++s) {
        const Json& m = media[s];
        const Span& ws = w.media[s];
        EXPECT_EQ(m.at("media_mob_id"), mob(ws.file));
        // Each via minor becomes a full mob ID, outermost first, so the nested clip expects
        // [composition, master].
        Json via = Json::array();
        for (uint32_t v : ws.via) via.push_back(mob(v));
        EXPECT_EQ(m.at("via"), via);
        EXPECT_EQ(m.at("media_offset"), ws.offset);
        EXPECT_EQ(m.at("length_in_media"), ws.length);
        // A positionInMedia of -1 skips this check, and that is the default for rows that don't
        // give one.
        if (ws.positionInMedia >= 0) {
          EXPECT_EQ(m.at("position_in_media"), ws.positionInMedia);
        }
        // No fixture clip may run past the end of its media.
        EXPECT_FALSE(m.at("past_end").get<bool>());
        // Only the linked file's ramp clip may be reported missing. It then needs a reason and a
        // catalogue index. Every other span must be present with a numeric media_index.
        if (ws.file == kMayBeMissing && m.at("missing").get<bool>()) {
          EXPECT_NE(m.at("reason"), "");
          EXPECT_FALSE(m.at("media_index").is_null()) << "the file mob has a catalogue entry";
        } else {
          EXPECT_FALSE(m.at("missing").get<bool>()) << m.at("reason");
          EXPECT_TRUE(m.at("media_index").is_number());
        }
      }
      std::vector<std::string> gains;
      // Gains are compared in JSON order, each as its valueText, so one varying gain is one
      // string.
      for (const Json& g : clip.at("gains")) gains.push_back(valueText(g.at("value")));
      EXPECT_EQ(gains, w.gains);
      // A null pan maps to the empty string, which is the Row default for "no pan".
      EXPECT_EQ(clip.at("pan").is_null() ? std::string() : valueText(clip.at("pan").at("value")), w.pan);
      // A null fade counts as length 0, so Row's default of 0 means the clip has no fade.
      auto fade = [](const Json& f) { return f.is_null() ? int64_t{0} : f.at("length").get<int64_t>(); };
      EXPECT_EQ(fade(clip.at("fade_in")), w.fadeIn);
      EXPECT_EQ(fade(clip.at("fade_out")), w.fadeOut);
      // Any fade that is present must be of linear amplitude type.
      for (const char* f : {"fade_in", "fade_out"})
        if (!clip.at(f).is_null()) {
          EXPECT_EQ(clip.at(f).at("type"), "linear_amplitude");
        }
    }
    // Transition rows must be drawn, with their cut point, effect ID and level as given. The level
    // is compared as valueText.
    if (w.transition != nullptr) {
      const Json& t = it.at("transition");
      EXPECT_EQ(t.at("kind"), w.transition);
      EXPECT_EQ(t.at("cut_point"), w.cut);
      EXPECT_EQ(t.at("effect_id"), w.effectId);
      EXPECT_TRUE(t.at("drawn").get<bool>());
      EXPECT_EQ(valueText(t.at("level")), w.level);
    }
    // A non-null fallback marks an effect row. The effect must be of unknown kind, not drawn, and
    // carry that fallback.
    if (w.fallback != nullptr) {
      const Json& e = it.at("effect");
      EXPECT_EQ(e.at("effect_id"), w.effectId);
      EXPECT_EQ(e.at("kind"), "unknown");
      EXPECT_FALSE(e.at("drawn").get<bool>());
      EXPECT_EQ(e.at("fallback"), w.fallback);
    }
    // Only the timecode item's start is checked, as an hh:mm:ss:ff string.
    if (w.timecode != nullptr) {
      EXPECT_EQ(it.at("timecode").at("start"), w.timecode);
    }
  }
}

// ---- the README's tables ------------------------------------------------------

const std::string kPremiereLevel = "linear 0/10000:0/100 10000/10000:100/100";
// Level of the toolkit's dissolves: 0 to 1 over the transition. The Premiere level above is the
// same ramp written in hundredths at times in ten-thousandths.
const std::string kToolkitLevel = "linear 0/1:0/1 1/1:1/1";
// Gain of the A2 clip: from 0 up to 1 at the midpoint, then down to 1/4 at the end.
const std::string kA2Gain = "linear 0/1:0/1 1/2:1/1 1/1:1/4";

// Files 1 and 4 hold one timeline; they differ in mob IDs and in how the
// writer put the effects down.
std::vector<TrackTable> audioEdit(uint32_t up, uint32_t upMaster, uint32_t ramp, uint32_t rampMaster, uint32_t down,
                                  uint32_t downMaster, bool premiere) {
  // The premiere flag picks the level, the dissolve effect ID, and the spelling of the ramp clip's
  // gain and pan. 805306368/536870912 and 3/2 are both 1.5, and 8192/32768 and 1/4 are both 0.25.
  const std::string level = premiere ? kPremiereLevel : kToolkitLevel;
  const char* dissolve = premiere ? "omfi:effect:SimpleMonoAudioDissolve" : "omfi:effect:MonoAudioDissolve";
  // On A1, the clip at 4800 runs 24000 units to 28800. The 4800-unit crossfade pulls the next clip
  // back to 24000, and that clip ends at 38400. The fade-out transition covers 36000 to 38400,
  // over the clip's end and the trailing gap. All three tracks last 0.8 s: 38400 samples at 48
  // kHz, and 20 frames at 25/1.
  return {
      {1, "A1", "sound", "48000/1", 38400,
       {{"gap", "FILL", 0, 4800},
        {"clip", "NEST", 4800, 24000, {{up, {upMaster}, 2400, 24000, 4800}}, {"1/2"}},
        {"transition", "TRAN", 24000, 4800, {}, {}, {}, 0, 0, "crossfade", 2400, dissolve, level},
        {"clip", "NEST", 24000, 14400, {{ramp, {rampMaster}, 6000, 14400, 24000}},
         {premiere ? "805306368/536870912" : "3/2"}, premiere ? "8192/32768" : "1/4", 0, 2400},
        {"transition", "TRAN", 36000, 2400, {}, {}, {}, 0, 0, "fade_out", 1200, dissolve, level},
        {"gap", "FILL", 36000, 2400}}},
      {2, "A2", "sound", "48000/1", 38400,
       {{"gap", "FILL", 0, 4800},
        {"clip", "NEST", 4800, 28800, {{down, {downMaster}, 4800, 28800}}, {kA2Gain}},
        {"gap", "FILL", 33600, 4800}}},
      {3, "TC1", "timecode", "25/1", 20, {{.kind = "timecode", .component = "TCCP", .position = 0, .length = 20, .timecode = "01:00:00:00"}}},
  };
}

// One composition of one fixture: its 1-based index, name, mob minor and tracks in JSON order.
struct FileTables {
  const char* file;
  int composition;
  const char* name;
  uint32_t mobMinor;
  std::vector<TrackTable> tracks;
};

// The nested file appears twice, once for each composition index, and the audio and linked files
// share one table built by audioEdit.
std::vector<FileTables> readmeTables() {
  // In Video Edit, V1 lasts 12 frames: clip 0-4, gap 4-6, clip 6-11, then a 2-frame dissolve from
  // 9 that overlaps the last clip at 9-12. Sound at 25/1 is measured in 1920-sample frames. A1's 4
  // frames are 7680 samples, and A2's clip at frame 6 sits at sample 11520, reading 9600 samples
  // from offset 9600.
  return {
      {"omf2_comp_audio.omf", 1, "Audio Edit", 1030975443,
       audioEdit(1030975438, 1030975437, 1030975440, 1030975439, 1030975442, 1030975441, true)},
      {"omf2_comp_linked.omf", 1, "Audio Edit (linked)", 1030975462,
       audioEdit(1030975456, 1030975457, 1030975458, 1030975459, 1030975460, 1030975461, false)},
      {"omf2_comp_video.omf", 1, "Video Edit", 1030975448,
       {{1, "V1", "picture", "25/1", 12,
         {{"clip", "SCLP", 0, 4, {{1030975445, {1030975444}, 0, 4}}},
          {"gap", "FILL", 4, 2},
          {"clip", "SCLP", 6, 5, {{1030975445, {1030975444}, 5, 5}}},
          {"transition", "TRAN", 9, 2, {}, {}, {}, 0, 0, "crossfade", 1, "omfi:effect:VideoDissolve", kToolkitLevel},
          {"clip", "SCLP", 9, 3, {{1030975445, {1030975444}, 2, 3}}}}},
        // Sound at 25/1: positions in frames, the media in samples (x 1920).
        {2, "A1", "sound", "25/1", 12,
         {{"clip", "SCLP", 0, 4, {{1030975447, {1030975446}, 0, 7680, 0}}}, {"gap", "FILL", 4, 8}}},
        {3, "A2", "sound", "25/1", 12,
         {{"gap", "FILL", 0, 6},
          {"clip", "SCLP", 6, 5, {{1030975447, {1030975446}, 9600, 9600, 11520}}},
          {"gap", "FILL", 11, 1}}},
        {4, "TC1", "timecode", "25/1", 12,
         {{.kind = "timecode", .component = "TCCP", .position = 0, .length = 12, .timecode = "10:00:00:00"}}}}},
      {"omf1_comp_audio.omf", 1, "Audio Edit 1x", 1030975455,
       {{1, "", "sound", "48000/1", 38400,
         {{"clip", "SCLP", 0, 19200, {{1030975450, {1030975449}, 0, 19200}}, {}, {}, 2400, 4800},
          {"gap", "FILL", 19200, 2400},
          {"clip", "SCLP", 21600, 9600, {{1030975452, {1030975451}, 24000, 9600}}},
          // Revision 1 stores no level: the dissolve runs 0 -> 1.
          {"transition", "TRAN", 26400, 4800, {}, {}, {}, 0, 0, "crossfade", 2400, "Blend:Dissolve", kToolkitLevel},
          {"clip", "SCLP", 26400, 12000, {{1030975450, {1030975449}, 28800, 12000}}, {}, {}, 0, 2400}}},
        {2, "", "sound", "48000/1", 38400,
         {{"gap", "FILL", 0, 7200},
          {"clip", "SCLP", 7200, 24000, {{1030975454, {1030975453}, 2400, 24000}}, {}, {}, 4800, 4800},
          {"gap", "FILL", 31200, 7200}}}}},
      {"omf2_comp_nested.omf", 1, "Nested Cuts", 1030975467,
       {{1, "V1", "picture", "25/1", 5,
         {{"clip", "SCLP", 0, 3, {{1030975464, {1030975463}, 6, 3}}},
          {"clip", "SCLP", 3, 2, {{1030975464, {1030975463}, 1, 2}}}}}}},
      // The nested clip starts at frame 1 of "Nested Cuts": its frames 1-2
      // are source 7-8 and its frames 3-4 source 1-2.  The unknown effect
      // shows its rendering.
      {"omf2_comp_nested.omf", 2, "Nested Edit", 1030975468,
       {{1, "V1", "picture", "25/1", 10,
         {{"clip", "SCLP", 0, 4,
           {{1030975464, {1030975467, 1030975463}, 7, 2, 0}, {1030975464, {1030975467, 1030975463}, 1, 2, 2}}},
          {"clip", "SLCT", 4, 2, {{1030975464, {1030975463}, 3, 2}}},
          {.kind = "effect", .component = "EFFE", .position = 6, .length = 3,
           .media = {{1030975466, {1030975465}, 0, 3}}, .effectId = "omfi:effect:Private", .fallback = "rendering"},
          {"clip", "SCLP", 9, 1, {{1030975464, {1030975463}, 9, 1}}}}}}},
  };
}

// Stops at once if the tool was not built, then checks every table's composition header and each
// of its tracks.
TEST(FixtureTimelines, EveryReadmeTableMatchesTheTimelineJson) {
  ASSERT_TRUE(fs::exists(kCli)) << kCli << " is not built";
  for (const FileTables& f : readmeTables()) {
    SCOPED_TRACE(std::string(f.file) + " composition " + std::to_string(f.composition));
    const Json j = timeline(f.file, f.composition);
    const Json& c = j.at("composition");
    EXPECT_EQ(c.at("index"), f.composition);
    EXPECT_EQ(c.at("name"), f.name);
    EXPECT_EQ(c.at("mob_id"), mob(f.mobMinor));
    const Json& tracks = c.at("tracks");
    ASSERT_EQ(tracks.size(), f.tracks.size());
    // The revision is read from the tool's JSON for each file, which chooses track_id or label
    // inside expectTrack.
    for (size_t t = 0; t < f.tracks.size(); ++t) expectTrack(tracks[t], f.tracks[t], j.at("revision").get<int>());
  }
}

// The listing: one line per composition with its tracks by kind, its
// length and whether every clip's media is there; the default timeline is
// the primary composition.
TEST(FixtureTimelines, CompositionsListsEachFileAndTimelineDefaultsToThePrimary) {
  // The track counts and duration are those of the last composition listed for the file.
  struct Listed {
    const char* file;
    std::vector<std::string> names;
    int picture, sound, timecode;  // of the last composition
    double duration;
  };
  // The durations are the track lengths in seconds: 38400/48000 = 0.8, 12/25 = 0.48 and 10/25 =
  // 0.4.
  const std::vector<Listed> files = {
      {"omf2_comp_audio.omf", {"Audio Edit"}, 0, 2, 1, 0.8},
      {"omf2_comp_video.omf", {"Video Edit"}, 1, 2, 1, 0.48},
      {"omf1_comp_audio.omf", {"Audio Edit 1x"}, 0, 2, 0, 0.8},
      {"omf2_comp_nested.omf", {"Nested Cuts", "Nested Edit"}, 1, 0, 0, 0.4},
  };
  for (const Listed& l : files) {
    SCOPED_TRACE(l.file);
    const ToolRun r = omfsrc("compositions '" + (kFixtures / l.file).string() + "' --json");
    ASSERT_EQ(r.status, 0) << r.err;
    const Json j = Json::parse(r.out);
    const Json& list = j.at("compositions");
    ASSERT_EQ(list.size(), l.names.size());
    for (size_t i = 0; i < list.size(); ++i) {
      // Composition indices start at 1, matching --composition.
      EXPECT_EQ(list[i].at("index"), i + 1);
      EXPECT_EQ(list[i].at("name"), l.names[i]);
      // Every listed fixture must have all its media available; the linked file is not listed
      // here.
      EXPECT_TRUE(list[i].at("media_available").get<bool>());
    }
    const Json& last = list.back();
    EXPECT_EQ(last.at("tracks").at("picture"), l.picture);
    EXPECT_EQ(last.at("tracks").at("sound"), l.sound);
    EXPECT_EQ(last.at("tracks").at("timecode"), l.timecode);
    EXPECT_DOUBLE_EQ(last.at("duration").get<double>(), l.duration);
    // The plain-text listing is only checked for naming the last composition.
    const ToolRun text = omfsrc("compositions '" + (kFixtures / l.file).string() + "'");
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.out.find(l.names.back()), std::string::npos) << text.out;
  }
  // "Nested Edit" is the primary mob; "Nested Cuts" comes first in the file.
  EXPECT_EQ(timeline("omf2_comp_nested.omf").at("composition").at("name"), "Nested Edit");
}

// The nested file's two media: the first is used by both compositions, and the second, the
// effect's rendering, only by composition 2.
TEST(FixtureTimelines, MediaListsTheCompositionsThatUseEachMedia) {
  const ToolRun r = omfsrc("media '" + (kFixtures / "omf2_comp_nested.omf").string() + "' --json");
  ASSERT_EQ(r.status, 0) << r.err;
  const Json j = Json::parse(r.out);
  EXPECT_EQ(j.at("composition_count"), 2);
  ASSERT_EQ(j.at("media").size(), 2u);
  // The compositions array holds 1-based composition indices.
  EXPECT_EQ(j.at("media")[0].at("compositions"), Json::array({1, 2}));  // colour frames: both
  EXPECT_EQ(j.at("media")[1].at("compositions"), Json::array({2}));     // the rendering: Nested Edit only
  const ToolRun text = omfsrc("media '" + (kFixtures / "omf2_comp_nested.omf").string() + "'");
  EXPECT_NE(text.out.find("2 compositions"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("used by composition 2 \"Nested Edit\""), std::string::npos) << text.out;
}

// Asking for composition 2 of a file that has one fails with status 1, empty stdout and a reason
// on stderr. An index of 0 is rejected with a different status, 2.
TEST(FixtureTimelines, ACompositionThatIsNotThereIsAFailureWithItsReason) {
  const ToolRun r = omfsrc("timeline '" + (kFixtures / "omf2_comp_audio.omf").string() + "' --composition 2");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(": no composition 2 (the file has 1)"), std::string::npos) << r.err;
  EXPECT_EQ(omfsrc("timeline '" + (kFixtures / "omf2_comp_audio.omf").string() + "' --composition 0").status, 2);
}

}  // namespace
