// What the fixtures do not hold, on a small written composition of two flat
// media (every frame one luma value, chroma 128): a plain horizontal SMPTE
// wipe, a speed change that repeats whole frames, a fade to black, and a
// wipe omfsrc does not draw, which cuts at its cut point and is noted; and
// an edit of more media than the conformer keeps open at once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "composition/composition.h"
#include "conform/composition_picture.h"
#include "media/media_file.h"
#include "support/omf_writer.h"
#include "support/temp_dir.h"

namespace tw = omfsrc::testing;
using namespace omfsrc;

namespace {

// Every test frame is 16x8. kA and kB hold one luma value for each of the four frames of media a
// and b.
constexpr int kW = 16, kH = 8;
const std::uint8_t kA[4] = {40, 60, 80, 100};
const std::uint8_t kB[4] = {200, 180, 160, 140};

// Four flat UYVY frames of the luma values `y`.
tw::DataSource flatFrames(const std::uint8_t* y, int w = kW, int h = kH) {
  // In UYVY, each 4-byte group U Y V Y covers two pixels. A 16x8 frame is therefore 64 groups, or
  // 256 bytes, which equals kW*kH*2 as frameBytes expects.
  std::vector<std::uint8_t> bytes;
  for (int f = 0; f < 4; ++f)
    for (int i = 0; i < w * h / 2; ++i) bytes.insert(bytes.end(), {128, y[f], 128, y[f]});
  return tw::DataSource::bytes(std::move(bytes));
}

// Writes OMF objects through the writer and returns their object IDs. ctx supplies the picture
// data kind and the master mob IDs, in the order of layout.media.
struct Builder {
  tw::OmfWriter& w;
  const tw::CompositionContext& ctx;
  // Every component gets a data kind and a length. The kind defaults to picture when none is
  // passed.
  uint32_t component(const char* cls, int64_t length, uint32_t kind = 0) {
    const uint32_t o = w.newObject(cls);
    w.setObjRef(o, "OMFI:CPNT:DataKind", kind != 0 ? kind : ctx.pictureKind);
    w.setInt(o, "OMFI:CPNT:Length", tw::OmfType::Int32, length, "omfi:Length32");
    return o;
  }
  // A source clip of master mob number `media`, track 1, starting `start` frames into it.
  uint32_t clip(int media, int64_t start, int64_t length) {
    const uint32_t o = component("SCLP", length);
    w.setUid(o, "OMFI:SCLP:SourceID", ctx.masterMobIds[static_cast<size_t>(media)]);
    w.setInt(o, "OMFI:SCLP:SourceTrackID", tw::OmfType::UInt32, 1);
    w.setInt(o, "OMFI:SCLP:StartTime", tw::OmfType::Int32, start, "omfi:Position32");
    return o;
  }
  // Writes a new DDEF object on every call rather than reusing one.
  uint32_t dataKind(const char* name) {
    const uint32_t d = w.newObject("DDEF");
    w.setString(d, "OMFI:DDEF:DataKindID", name, "omfi:UniqueName");
    return d;
  }
  // A constant: Int32 n, or the Rational num/den.
  uint32_t constant(int32_t num, std::optional<int32_t> den) {
    // A constant has length 1. Its value bytes are the Int32 alone (4 bytes), or the numerator
    // then the denominator (8 bytes), copied in host byte order.
    const uint32_t o = component("CVAL", 1, dataKind(den ? "omfi:data:Rational" : "omfi:data:Int32"));
    std::vector<std::uint8_t> b(den ? 8 : 4);
    std::memcpy(b.data(), &num, 4);
    if (den) std::memcpy(b.data() + 4, &*den, 4);
    w.setBytes(o, "OMFI:CVAL:Value", "omfi:DataValue", tw::DataSource::bytes(std::move(b)));
    return o;
  }
  // Writes a new effect definition on every call. Each argument becomes an ESLT slot. The calls
  // below use ArgID -1 for the input clip and 1 for a parameter.
  uint32_t effect(const char* id, int64_t length, std::vector<std::pair<int32_t, uint32_t>> args) {
    const uint32_t def = w.newObject("EDEF");
    w.setString(def, "OMFI:EDEF:EffectID", id, "omfi:UniqueName");
    std::vector<uint32_t> slots;
    for (const auto& [argId, value] : args) {
      const uint32_t slot = w.newObject("ESLT");
      w.setIntAs(slot, "OMFI:ESLT:ArgID", "omfi:ArgIDType", 4, argId);
      w.setObjRef(slot, "OMFI:ESLT:ArgValue", value);
      slots.push_back(slot);
    }
    const uint32_t o = component("EFFE", length);
    w.setObjRef(o, "OMFI:EFFE:EffectKind", def);
    w.setObjRefArray(o, "OMFI:EFFE:EffectSlots", slots);
    return o;
  }
  // A transition of `length` frames with its cut point, whose effect is an SMPTE wipe; the wipe
  // number goes in argument 1.
  uint32_t wipe(int32_t number, int64_t length, int64_t cut) {
    const uint32_t t = component("TRAN", length);
    w.setInt(t, "OMFI:TRAN:CutPoint", tw::OmfType::Int32, cut, "omfi:Position32");
    w.setObjRef(t, "OMFI:TRAN:Effect", effect("omfi:effect:SMPTEVideoWipe", length, {{1, constant(number, {})}}));
    return t;
  }
};

}  // namespace

// Builds one 25/1 picture track out of both media, then checks the luma of every output frame and
// that the wipe not drawn is noted.
TEST(CompositionPictureEffects, WipeSpeedFadeToBlackAndAWipeNotDrawn) {
  omfsrc::test::TempDir tmp("omfsrc_comp_effects");
  tw::VideoWrapOptions o;
  o.codec = "AUNC";
  o.width = kW;
  o.height = kH;
  o.data = flatFrames(kA);
  tw::OmfFileSpec layout;
  tw::VideoWrapOptions ob = o;
  ob.data = flatFrames(kB);
  layout.media = {tw::videoMedia(o), tw::videoMedia(ob)};
  layout.media[0].name = "a";
  layout.media[1].name = "b";
  layout.compositions = [](tw::OmfWriter& w, const tw::CompositionContext& ctx) {
    Builder b{w, ctx};
    // 0-3 A0..A3, wipe 1 over 2-3 into B0..B3 at 2-5; 6-9 A at half speed
    // (ratio 2: two output frames per input frame); 10-13 B fading to
    // black; 14-16 A0..A2, wipe 7 over 15-16 (cut at 1) into B1 B2 at 15-16.
    const uint32_t seq = b.component("SEQU", 17);
    // The component order defines the timeline. The speed control's ratio is the Rational 2/1.
    w.setObjRefArray(seq, "OMFI:SEQU:Components",
                     {b.clip(0, 0, 4), b.wipe(1, 2, 1), b.clip(1, 0, 4),
                      b.effect("omfi:effect:VideoSpeedControl", 4, {{-1, b.clip(0, 0, 4)}, {1, b.constant(2, 1)}}),
                      b.effect("omfi:effect:VideoFadeToBlack", 4, {{-1, b.clip(1, 0, 4)}}), b.clip(0, 0, 3),
                      b.wipe(7, 2, 1), b.clip(1, 1, 2)});
    // The composition is found by its name "Effects" after reading, so the name must stay the
    // same.
    const uint32_t mob = w.newObject("CMOB");
    w.setString(mob, "OMFI:MOBJ:Name", "Effects");
    w.setUid(mob, "OMFI:MOBJ:MobID", tw::Uid{7, 7, 1});
    const uint32_t slot = w.newObject("MSLT");
    w.setRational(slot, "OMFI:MSLT:EditRate", {25, 1});
    w.setObjRef(slot, "OMFI:MSLT:Segment", seq);
    const uint32_t desc = w.newObject("TRKD");
    w.setInt(desc, "OMFI:TRKD:TrackID", tw::OmfType::UInt32, 1);
    w.setObjRef(slot, "OMFI:MSLT:TrackDesc", desc);
    w.setObjRefArray(mob, "OMFI:MOBJ:Slots", {slot});
    return std::vector<uint32_t>{mob};
  };
  const std::filesystem::path path = tmp / "effects.omf";
  tw::writeOmf(path, layout);

  MediaFile file;
  ASSERT_TRUE(file.open(path.string()).ok());
  // Compositions are read from the written file against its media catalogue, so the clips resolve
  // to media a and b.
  auto set = composition::readCompositions(file.reader().omfFile, file.catalogue());
  ASSERT_TRUE(set.ok());
  const composition::Composition* comp = nullptr;
  for (const auto& c : set->compositions)
    if (c.name == "Effects") comp = &c;
  ASSERT_NE(comp, nullptr);
  auto opened = conform::CompositionPicture::open(file, *comp);
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  conform::CompositionPicture& pic = *opened.value();
  // 17 matches the sequence length, and each output frame is 16x8 at two bytes per pixel.
  ASSERT_EQ(pic.frameCount(), 17);
  ASSERT_EQ(pic.frameBytes(), static_cast<size_t>(kW * kH * 2));

  // Each output frame's luma: its left and right halves, or its top and
  // bottom (all flat here but the wipe's frame).
  struct Want {
    int frame;
    int left, right;
  };
  // The fade to black weights frame k of 4 as (4−k)/4 of B and k/4 of black luma 16, rounded half
  // up. For example, fade1 = floor(0.75*180 + 4 + 0.5) = 139.
  const int fade1 = static_cast<int>(std::floor(0.75 * kB[1] + 0.25 * 16 + 0.5));
  const int fade2 = static_cast<int>(std::floor(0.5 * kB[2] + 0.5 * 16 + 0.5));
  const int fade3 = static_cast<int>(std::floor(0.25 * kB[3] + 0.75 * 16 + 0.5));
  // B starts at output 2, so output 3 is B1 under the wipe and output 16 is B2, because the last
  // clip starts at B1.
  const Want wants[] = {
      {0, kA[0], kA[0]}, {1, kA[1], kA[1]},
      {2, kA[2], kA[2]},                    // the wipe's unit 0: level 0, all A
      {3, kB[1], kA[3]},                    // level 1/2: B over the left 8 columns
      {4, kB[2], kB[2]}, {5, kB[3], kB[3]},
      {6, kA[0], kA[0]}, {7, kA[0], kA[0]}, {8, kA[1], kA[1]}, {9, kA[1], kA[1]},  // each input frame twice
      {10, kB[0], kB[0]}, {11, fade1, fade1}, {12, fade2, fade2}, {13, fade3, fade3},
      {14, kA[0], kA[0]},
      {15, kA[1], kA[1]},                   // wipe 7, unit 0: before the cut, A
      {16, kB[2], kB[2]},                   // unit 1: at the cut, B
  };
  std::vector<std::uint8_t> f(pic.frameBytes());
  for (const Want& w : wants) {
    SCOPED_TRACE("output frame " + std::to_string(w.frame));
    ASSERT_TRUE(pic.readFrame(w.frame, f.data(), f.size()).ok());
    // Luma is compared column by column; only the wipe frame differs between its halves.
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) ASSERT_EQ(f[y * kW + x], x < kW / 2 ? w.left : w.right) << x << "," << y;
    // The output holds kW*kH luma bytes first, and every byte after them must be neutral chroma
    // 128.
    for (size_t i = kW * kH; i < f.size(); ++i) ASSERT_EQ(f[i], 128);
  }
  bool noted = false;
  // The wipe that is not drawn must leave a note naming "SMPTE wipe 7".
  for (const std::string& n : pic.notes()) noted = noted || n.find("SMPTE wipe 7") != std::string::npos;
  EXPECT_TRUE(noted);
}

// Twenty media, one clip each, read in order, backwards and in a stride:
// every frame is its own media's, however often a source was closed and
// opened again.
TEST(CompositionPictureEffects, MoreMediaThanSourcesKeptOpen) {
  // Each of the 20 media is flat at luma 20 + m*10, so its first frame identifies it; the largest
  // value is 210.
  omfsrc::test::TempDir tmp("omfsrc_comp_effects");
  constexpr int kMedia = 20;
  tw::OmfFileSpec layout;
  for (int m = 0; m < kMedia; ++m) {
    tw::VideoWrapOptions o;
    o.codec = "AUNC";
    o.width = kW;
    o.height = kH;
    const std::uint8_t y[4] = {static_cast<std::uint8_t>(20 + m * 10), 0, 0, 0};
    o.data = flatFrames(y);
    layout.media.push_back(tw::videoMedia(o));
    layout.media.back().name = "m" + std::to_string(m);
  }
  layout.compositions = [](tw::OmfWriter& w, const tw::CompositionContext& ctx) {
    Builder b{w, ctx};
    std::vector<uint32_t> clips;
    // Every clip is one frame from the start of its own media, so output frame n is medium n.
    for (int m = 0; m < kMedia; ++m) clips.push_back(b.clip(m, 0, 1));
    const uint32_t seq = b.component("SEQU", kMedia);
    w.setObjRefArray(seq, "OMFI:SEQU:Components", clips);
    const uint32_t mob = w.newObject("CMOB");
    w.setString(mob, "OMFI:MOBJ:Name", "Many");
    w.setUid(mob, "OMFI:MOBJ:MobID", tw::Uid{7, 7, 2});
    const uint32_t slot = w.newObject("MSLT");
    w.setRational(slot, "OMFI:MSLT:EditRate", {25, 1});
    w.setObjRef(slot, "OMFI:MSLT:Segment", seq);
    const uint32_t desc = w.newObject("TRKD");
    w.setInt(desc, "OMFI:TRKD:TrackID", tw::OmfType::UInt32, 1);
    w.setObjRef(slot, "OMFI:MSLT:TrackDesc", desc);
    w.setObjRefArray(mob, "OMFI:MOBJ:Slots", {slot});
    return std::vector<uint32_t>{mob};
  };
  const std::filesystem::path path = tmp / "many.omf";
  tw::writeOmf(path, layout);
  MediaFile file;
  ASSERT_TRUE(file.open(path.string()).ok());
  auto set = composition::readCompositions(file.reader().omfFile, file.catalogue());
  ASSERT_TRUE(set.ok());
  ASSERT_FALSE(set->compositions.empty());
  auto opened = conform::CompositionPicture::open(file, set->compositions.front());
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  conform::CompositionPicture& pic = *opened.value();
  ASSERT_EQ(pic.frameCount(), kMedia);
  std::vector<int> order;
  // The order is forward, then backward, then a stride of 7 taken modulo 20: 0, 7, 14, 1, 8, 15,
  // 2, 9, 16.
  for (int n = 0; n < kMedia; ++n) order.push_back(n);
  for (int n = kMedia - 1; n >= 0; --n) order.push_back(n);
  for (int n = 0; n < 3 * kMedia; n += 7) order.push_back(n % kMedia);
  std::vector<std::uint8_t> f(pic.frameBytes());
  for (int n : order) {
    ASSERT_TRUE(pic.readFrame(n, f.data(), f.size()).ok());
    // Checking the first and last luma bytes of each frame shows that the whole frame came from
    // the right medium.
    EXPECT_EQ(f[0], 20 + n * 10) << "output frame " << n;
    EXPECT_EQ(f[kW * kH - 1], 20 + n * 10) << "output frame " << n;
  }
  // Equal-sized media must produce no notes.
  EXPECT_TRUE(pic.notes().empty());
}

// The first clip gives the size; a smaller clip is centred on black, a
// larger one cropped about its centre.
TEST(CompositionPictureEffects, OtherSizesAreCentred) {
  // Three media of sizes 16x8, 8x4 and 24x12, each flat, with one one-frame clip each.
  omfsrc::test::TempDir tmp("omfsrc_comp_effects");
  tw::OmfFileSpec layout;
  const int sizes[3][2] = {{kW, kH}, {8, 4}, {24, 12}};
  const std::uint8_t values[3][4] = {{50, 50, 50, 50}, {150, 150, 150, 150}, {90, 90, 90, 90}};
  for (int m = 0; m < 3; ++m) {
    tw::VideoWrapOptions o;
    o.codec = "AUNC";
    o.width = sizes[m][0];
    o.height = sizes[m][1];
    o.data = flatFrames(values[m], sizes[m][0], sizes[m][1]);
    layout.media.push_back(tw::videoMedia(o));
    layout.media.back().name = "s" + std::to_string(m);
  }
  layout.compositions = [](tw::OmfWriter& w, const tw::CompositionContext& ctx) {
    Builder b{w, ctx};
    const uint32_t seq = b.component("SEQU", 3);
    w.setObjRefArray(seq, "OMFI:SEQU:Components", {b.clip(0, 0, 1), b.clip(1, 0, 1), b.clip(2, 0, 1)});
    const uint32_t mob = w.newObject("CMOB");
    w.setString(mob, "OMFI:MOBJ:Name", "Sizes");
    w.setUid(mob, "OMFI:MOBJ:MobID", tw::Uid{7, 7, 3});
    const uint32_t slot = w.newObject("MSLT");
    w.setRational(slot, "OMFI:MSLT:EditRate", {25, 1});
    w.setObjRef(slot, "OMFI:MSLT:Segment", seq);
    const uint32_t desc = w.newObject("TRKD");
    w.setInt(desc, "OMFI:TRKD:TrackID", tw::OmfType::UInt32, 1);
    w.setObjRef(slot, "OMFI:MSLT:TrackDesc", desc);
    w.setObjRefArray(mob, "OMFI:MOBJ:Slots", {slot});
    return std::vector<uint32_t>{mob};
  };
  const std::filesystem::path path = tmp / "sizes.omf";
  tw::writeOmf(path, layout);
  MediaFile file;
  ASSERT_TRUE(file.open(path.string()).ok());
  auto set = composition::readCompositions(file.reader().omfFile, file.catalogue());
  ASSERT_TRUE(set.ok());
  ASSERT_FALSE(set->compositions.empty());
  auto opened = conform::CompositionPicture::open(file, set->compositions.front());
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  conform::CompositionPicture& pic = *opened.value();
  // The output size is the first clip's size.
  EXPECT_EQ(pic.format().width, static_cast<std::uint32_t>(kW));
  EXPECT_EQ(pic.format().height, static_cast<std::uint32_t>(kH));
  std::vector<std::uint8_t> f(pic.frameBytes());
  // The 8x4 frame is centred in 16x8: x from (16−8)/2 = 4 to 11 and y from 2 to 5; the rest is
  // black luma 16.
  ASSERT_TRUE(pic.readFrame(1, f.data(), f.size()).ok());
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const bool inside = x >= 4 && x < 12 && y >= 2 && y < 6;
      ASSERT_EQ(f[y * kW + x], inside ? 150 : 16) << x << "," << y;
    }
  for (size_t i = kW * kH; i < f.size(); ++i) ASSERT_EQ(f[i], 128);
  // The 24x12 frame is cropped about its centre to 16x8, so every luma byte is 90.
  ASSERT_TRUE(pic.readFrame(2, f.data(), f.size()).ok());
  for (int i = 0; i < kW * kH; ++i) ASSERT_EQ(f[static_cast<size_t>(i)], 90) << i;
  // Each of the two other sizes is noted once.
  EXPECT_EQ(pic.notes().size(), 2u);  // each other size, once
}
