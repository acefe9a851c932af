// Compositions that lead nowhere, written by the test-side OMF writer: each
// is listed (exit 0) and its timeline printed, the damage a reason on the
// item or track it hits, and nothing crashes or hangs.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "composition/tool_run.h"
#include "support/omf_writer.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace omfsrc::testing;

constexpr int64_t kMediaFrames = 4;

// Revision-2 components for composition mobs at 25/1 on picture tracks.
struct Parts {
  // Holds references to the writer and context handed to the composition callback, so a Parts is
  // only valid inside that callback; every part it makes is a picture component.
  OmfWriter& w;
  const CompositionContext& ctx;

  uint32_t component(const char* cls, int64_t length) {
    const uint32_t o = w.newObject(cls);
    w.setObjRef(o, "OMFI:CPNT:DataKind", ctx.pictureKind);
    w.setInt(o, "OMFI:CPNT:Length", OmfType::Int32, length, "omfi:Length32");
    return o;
  }
  // Always points at track 1 of the source mob; start is the position in that mob where the clip
  // begins.
  uint32_t clip(Uid source, int64_t start, int64_t length) {
    const uint32_t o = component("SCLP", length);
    w.setUid(o, "OMFI:SCLP:SourceID", source);
    w.setInt(o, "OMFI:SCLP:SourceTrackID", OmfType::UInt32, 1);
    w.setInt(o, "OMFI:SCLP:StartTime", OmfType::Int32, start, "omfi:Position32");
    return o;
  }
  uint32_t sequence(const std::vector<uint32_t>& parts, int64_t length) {
    const uint32_t o = component("SEQU", length);
    w.setObjRefArray(o, "OMFI:SEQU:Components", parts);
    return o;
  }
  // Each slot becomes a scope that a scope reference inside the nest can count back into.
  uint32_t nest(const std::vector<uint32_t>& slots, int64_t length) {
    const uint32_t o = component("NEST", length);
    w.setObjRefArray(o, "OMFI:NEST:Slots", slots);
    return o;
  }
  // An effect whose definition no reader knows, with input A and no rendering.
  uint32_t unknownEffect(uint32_t input, int64_t length) {
    // The definition carries an effect ID that is not recognised, so the effect cannot be drawn.
    const uint32_t def = w.newObject("EDEF");
    w.setString(def, "OMFI:EDEF:EffectID", "omfi:effect:NoSuchEffect", "omfi:UniqueName");
    w.setString(def, "OMFI:EDEF:EffectName", "No Such Effect");
    const uint32_t slot = w.newObject("ESLT");
    // ArgID -1 marks the one slot as input A; the effect has no rendering to fall back on.
    w.setIntAs(slot, "OMFI:ESLT:ArgID", "omfi:ArgIDType", 4, -1);
    w.setObjRef(slot, "OMFI:ESLT:ArgValue", input);
    const uint32_t o = component("EFFE", length);
    w.setObjRef(o, "OMFI:EFFE:EffectKind", def);
    w.setObjRefArray(o, "OMFI:EFFE:EffectSlots", {slot});
    return o;
  }
  // Every composition has exactly one slot at 25/1 with track ID 1 named V1; the test reads
  // tracks.at(0), which is that slot.
  uint32_t composition(const std::string& name, Uid id, uint32_t segment) {
    const uint32_t mob = w.newObject("CMOB");
    w.setString(mob, "OMFI:MOBJ:Name", name);
    w.setUid(mob, "OMFI:MOBJ:MobID", id);
    const uint32_t slot = w.newObject("MSLT");
    w.setRational(slot, "OMFI:MSLT:EditRate", {25, 1});
    w.setObjRef(slot, "OMFI:MSLT:Segment", segment);
    const uint32_t desc = w.newObject("TRKD");
    w.setInt(desc, "OMFI:TRKD:TrackID", OmfType::UInt32, 1);
    w.setString(desc, "OMFI:TRKD:TrackName", "V1");
    w.setObjRef(slot, "OMFI:MSLT:TrackDesc", desc);
    w.setObjRefArray(mob, "OMFI:MOBJ:Slots", {slot});
    return mob;
  }
};

// The cycle reason prints these ids as "(7, 7, 1)", so compId(1) there is the mob named A.
Uid compId(uint32_t n) { return Uid{7, 7, n}; }

// reason is "" when only a note is expected; trackReason means the reason sits on the track and
// the track has no items.
struct Damage {
  const char* name;
  // Makes the mobs; the first one returned is the composition the test reads.
  std::function<std::vector<uint32_t>(Parts&)> build;
  const char* reason;      // expected in the first clip's span, the item or the track
  bool trackReason = false;
  const char* note = nullptr;  // expected among the item's notes
};

// The table is built anew on each call; its order fixes each case's parameter index and file name,
// and it is read both when instantiating and inside each test.
std::vector<Damage> damages() {
  return {
      {"cycle",
       [](Parts& p) {
         // A plays B, which plays A.
         return std::vector<uint32_t>{p.composition("A", compId(1), p.clip(compId(2), 0, 2)),
                                      p.composition("B", compId(2), p.clip(compId(1), 0, 2))};
       },
       "cycle: mob (7, 7, 1) is used inside itself"},
      {"missing mob",
       [](Parts& p) { return std::vector<uint32_t>{p.composition("A", compId(1), p.clip(Uid{9, 9, 9}, 0, 2))}; },
       "missing mob (9, 9, 9)"},
      {"clip past its media",
       [](Parts& p) {
         // Starting at frame 2 and asking for 4 frames runs 2 frames past the 4-frame media, which
         // gives a note and no reason.
         return std::vector<uint32_t>{p.composition("A", compId(1), p.clip(p.ctx.masterMobIds[0], 2, kMediaFrames))};
       },
       "", false, "the clip asks for more than media 1 holds: silence or black past its end"},
      {"clips of compositions 100 deep",
       [](Parts& p) {
         // Mob i clips mob i + 1 and mob 100 clips the master, so resolving A goes 100 levels
         // deep, past the 32-level limit.
         std::vector<uint32_t> mobs;
         for (uint32_t i = 1; i <= 100; ++i)
           mobs.push_back(p.composition("level " + std::to_string(i), compId(i),
                                        p.clip(i == 100 ? p.ctx.masterMobIds[0] : compId(i + 1), 0, 1)));
         return mobs;
       },
       "nested deeper than 32 levels"},
      {"nested scopes 100 deep",
       [](Parts& p) {
         // The same depth reached without mobs: 100 nests wrapped around one clip inside a single
         // composition.
         uint32_t seg = p.clip(p.ctx.masterMobIds[0], 0, 1);
         for (int i = 0; i < 100; ++i) seg = p.nest({seg}, 1);
         return std::vector<uint32_t>{p.composition("A", compId(1), seg)};
       },
       "nested deeper than 32 levels"},
      {"unknown effect",
       [](Parts& p) {
         return std::vector<uint32_t>{
             p.composition("A", compId(1), p.unknownEffect(p.clip(p.ctx.masterMobIds[0], 0, 2), 2))};
       },
       "", false, "unsupported effect omfi:effect:NoSuchEffect: not drawn"},
      {"empty sequence",
       [](Parts& p) { return std::vector<uint32_t>{p.composition("A", compId(1), p.sequence({}, 0))}; },
       "an empty sequence", true},
      {"scope reference to no slot",
       [](Parts& p) {
         // RelativeScope 0 looks in the enclosing nest, and RelativeSlot 5 asks for five slots
         // back; the nest holds only this reference, so the target is not there.
         const uint32_t ref = p.component("SREF", 2);
         p.w.setInt(ref, "OMFI:SREF:RelativeScope", OmfType::UInt32, 0);
         p.w.setInt(ref, "OMFI:SREF:RelativeSlot", OmfType::UInt32, 5);
         return std::vector<uint32_t>{p.composition("A", compId(1), p.nest({ref}, 2))};
       },
       "a scope reference to slot 5 back, which is not there"},
  };
}

// The parameter indexes damages(); one temporary directory serves every case and the fan-out test,
// and is removed after the suite.
class DamagedCompositions : public ::testing::TestWithParam<size_t> {
 protected:
  static void SetUpTestSuite() {
    tmp_ = std::make_unique<omfsrc::test::TempDir>("omfsrc_damaged_comp");
    dir_ = tmp_->path();
  }
  static void TearDownTestSuite() { tmp_.reset(); }
  static inline std::unique_ptr<omfsrc::test::TempDir> tmp_;
  static inline fs::path dir_;
};

TEST_P(DamagedCompositions, IsListedWithItsReason) {
  // A copy of the case; the lambda below captures it by reference, which holds because writeOmf
  // runs before d goes out of scope.
  const Damage d = damages()[GetParam()];
  SCOPED_TRACE(d.name);
  VideoWrapOptions o;
  o.codec = "AUNC";
  o.width = 16;
  o.height = 8;
  // 16 * 8 * 2 bytes per frame, times kMediaFrames, filled with 0x80.
  o.data = DataSource::fill(16 * 8 * 2 * kMediaFrames, 0x80);
  OmfFileSpec layout;
  layout.media = {videoMedia(o)};
  layout.compositions = [&d](OmfWriter& w, const CompositionContext& ctx) {
    Parts p{w, ctx};
    return d.build(p);
  };
  const fs::path file = dir_ / ("damaged_" + std::to_string(GetParam()) + ".omf");
  writeOmf(file, layout);

  // Damage must never make a command fail: the JSON listing, the text listing, the timeline and
  // the media listing all have to exit 0.
  const ToolRun list = runOmfsrc("compositions " + quoted(file) + " --json");
  ASSERT_EQ(list.status, 0) << list.err;
  const Json listed = Json::parse(list.out);
  ASSERT_FALSE(listed.at("compositions").empty());
  EXPECT_EQ(runOmfsrc("compositions " + quoted(file)).status, 0);
  EXPECT_EQ(runOmfsrc("timeline " + quoted(file)).status, 0);
  EXPECT_EQ(runOmfsrc("media " + quoted(file)).status, 0);

  // Composition 1 is the first mob the case's build returns.
  const ToolRun run = runOmfsrc("timeline " + quoted(file) + " --json --composition 1");
  ASSERT_EQ(run.status, 0) << run.err;
  const Json track = Json::parse(run.out).at("composition").at("tracks").at(0);
  if (d.trackReason) {
    EXPECT_EQ(track.at("reason"), d.reason);
    EXPECT_TRUE(track.at("items").empty());
    return;
  }
  ASSERT_EQ(track.at("items").size(), 1u);
  const Json& item = track.at("items")[0];
  // A reason on the item wins; when it is empty, the reason of the clip's first media span is
  // used, so a cycle or missing mob found deeper still matches.
  std::string reason = item.at("reason");
  if (reason.empty() && item.contains("clip") && !item.at("clip").at("media").empty())
    reason = item.at("clip").at("media")[0].at("reason");
  EXPECT_EQ(reason, d.reason);
  // Cases with a note check it is among the item's notes, not that it is the only one.
  if (d.note != nullptr) {
    const std::vector<std::string> notes = item.at("notes");
    EXPECT_NE(std::find(notes.begin(), notes.end(), std::string(d.note)), notes.end()) << item.at("notes");
  }
  // Only a non-empty reason must clear media_available; note-only cases such as a clip past its
  // media or an unknown effect are not checked here.
  if (*d.reason != '\0') {
    EXPECT_FALSE(Json::parse(list.out).at("compositions")[0].at("media_available").get<bool>());
  }
}

// Clips of compositions fan out: A plays B twice, B is 1000 clips of C, C
// 1000 clips of the media, so A alone resolves to 2 million media spans from
// a file of a few thousand objects.  The listing stops at a million items,
// says so, and exits 0.
TEST_F(DamagedCompositions, AFanOutPastAMillionItemsStopsTheListing) {
  VideoWrapOptions o;
  o.codec = "AUNC";
  o.width = 16;
  o.height = 8;
  o.data = DataSource::fill(16 * 8 * 2 * kMediaFrames, 0x80);
  OmfFileSpec layout;
  layout.media = {videoMedia(o)};
  layout.compositions = [](OmfWriter& w, const CompositionContext& ctx) {
    Parts p{w, ctx};
    // A holds two clips of B, each 1000 * 1000 frames long; B is 1000 clips of C, each 1000
    // frames; C is 1000 one-frame clips of the media: 2 * 1000 * 1000 = 2,000,000 spans.
    constexpr int kFan = 1000;
    std::vector<uint32_t> b, c;
    for (int i = 0; i < kFan; ++i) {
      b.push_back(p.clip(compId(3), 0, kFan));
      c.push_back(p.clip(ctx.masterMobIds[0], 0, 1));
    }
    return std::vector<uint32_t>{
        p.composition("A", compId(1), p.sequence({p.clip(compId(2), 0, kFan * kFan), p.clip(compId(2), 0, kFan * kFan)}, 2 * kFan * kFan)),
        p.composition("B", compId(2), p.sequence(b, kFan * kFan)),
        p.composition("C", compId(3), p.sequence(c, kFan))};
  };
  const fs::path file = dir_ / "fan_out.omf";
  writeOmf(file, layout);
  const ToolRun run = runOmfsrc("compositions " + quoted(file) + " --json");
  ASSERT_EQ(run.status, 0) << run.err;
  const Json j = Json::parse(run.out);
  // The truncated flag tells that the listing stopped at the item limit, while A is still listed
  // first.
  EXPECT_TRUE(j.at("truncated").get<bool>());
  ASSERT_FALSE(j.at("compositions").empty());
  EXPECT_EQ(j.at("compositions")[0].at("name"), "A");
}

// Test names come from the case names with every non-alphanumeric character turned into '_', e.g.
// "missing mob" becomes missing_mob, as googletest names allow only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, DamagedCompositions, ::testing::Range<size_t>(0, damages().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string n = damages()[info.param].name;
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

}  // namespace
