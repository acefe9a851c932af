// The picture fixtures' tracks, conformed, equal their READMEs' frame lists:
// cuts equal the source frames as the raw files hold them (an independent
// route: the bytes the fixtures were made from), fillers are black at the
// stated levels, the dissolve equals a blend computed here from the source
// frames by the README's rule, and the nested composition, the selected
// alternate and the private effect's rendering are served.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "composition/composition.h"
#include "conform/composition_picture.h"
#include "media/media_file.h"
#include "support/fixture_path.h"

using namespace omfsrc;
using omfsrc::test::fixture;

namespace {

constexpr std::uint32_t kW = 96, kH = 72, kCw = kW / 2;
constexpr std::size_t kFrame = std::size_t{kW} * kH * 2;  // one UYVY frame, and one 4:2:2 planar frame

// The frames of a raw UYVY file (Cb Y0 Cr Y1) as 4:2:2 planes back to back.
std::vector<std::vector<std::uint8_t>> rawFrames(const std::string& name) {
  std::ifstream in(fixture("compositions/" + name), std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::vector<std::uint8_t>> frames;
  for (std::size_t at = 0; at + kFrame <= bytes.size(); at += kFrame) {
    std::vector<std::uint8_t> f(kFrame);
    std::uint8_t* y = f.data();
    std::uint8_t* cb = y + kW * kH;
    std::uint8_t* cr = cb + kCw * kH;
    for (std::size_t i = 0; i < std::size_t{kCw} * kH; ++i) {
      const std::uint8_t* q = bytes.data() + at + 4 * i;
      cb[i] = q[0];
      y[2 * i] = q[1];
      cr[i] = q[2];
      y[2 * i + 1] = q[3];
    }
    frames.push_back(std::move(f));
  }
  return frames;
}

std::vector<std::uint8_t> black() {
  std::vector<std::uint8_t> f(kFrame, 128);
  std::fill(f.begin(), f.begin() + kW * kH, std::uint8_t{16});
  return f;
}

// (1 − k/L)·A + (k/L)·B per component, rounded to the nearest integer with
// halves up, in integers.
std::vector<std::uint8_t> dissolve(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int k, int l) {
  std::vector<std::uint8_t> f(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) f[i] = static_cast<std::uint8_t>((2 * ((l - k) * a[i] + k * b[i]) + l) / (2 * l));
  return f;
}

struct Opened {
  MediaFile file;
  composition::CompositionSet set;
};

std::unique_ptr<Opened> openFile(const std::string& name) {
  auto o = std::make_unique<Opened>();
  EXPECT_TRUE(o->file.open(fixture("compositions/" + name)).ok()) << name;
  auto read = composition::readCompositions(o->file.reader().omfFile, o->file.catalogue());
  EXPECT_TRUE(read.ok());
  if (!read.ok()) return nullptr;
  o->set = std::move(read.value());
  return o;
}

const composition::Composition* named(const Opened& o, const std::string& name) {
  for (const composition::Composition& c : o.set.compositions)
    if (c.name == name) return &c;
  return nullptr;
}

// Every frame of the track equals `want`, read in order and then last first.
void expectFrames(conform::CompositionPicture& pic, const std::vector<std::vector<std::uint8_t>>& want) {
  EXPECT_EQ(pic.format().pixelType, PixelType::YUV422P8);
  EXPECT_EQ(pic.format().width, kW);
  EXPECT_EQ(pic.format().height, kH);
  ASSERT_EQ(pic.frameBytes(), kFrame);
  ASSERT_EQ(pic.frameCount(), static_cast<std::int64_t>(want.size()));
  std::vector<std::uint8_t> got(kFrame);
  for (int pass = 0; pass < 2; ++pass)
    for (std::size_t i = 0; i < want.size(); ++i) {
      const std::size_t n = pass == 0 ? i : want.size() - 1 - i;
      SCOPED_TRACE("output frame " + std::to_string(n) + (pass ? ", backwards" : ""));
      const Result<void> r = pic.readFrame(static_cast<std::int64_t>(n), got.data(), got.size());
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_TRUE(got == want[n]);
    }
}

}  // namespace

TEST(CompositionPicture, VideoEditEqualsItsFrameList) {
  auto o = openFile("omf2_comp_video.omf");
  ASSERT_NE(o, nullptr);
  const composition::Composition* c = named(*o, "Video Edit");
  ASSERT_NE(c, nullptr);
  auto opened = conform::CompositionPicture::open(o->file, *c);
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  conform::CompositionPicture& pic = *opened.value();
  EXPECT_EQ(pic.frameRate(), (composition::Rational{25, 1}));
  EXPECT_EQ(pic.trackName(), "V1");

  const auto src = rawFrames("colour_frames_96x72_uyvy_10f.raw");
  ASSERT_EQ(src.size(), 10u);
  // The README's primary rule: unit k of an L-unit transition at level k/L.
  expectFrames(pic, {src[0], src[1], src[2], src[3], black(), black(), src[5], src[6], src[7],
                     dissolve(src[8], src[2], 0, 2), dissolve(src[9], src[3], 1, 2), src[4]});
  // Frame 10 is the even mix, not either side.
  EXPECT_NE(dissolve(src[9], src[3], 1, 2), src[9]);

  // The track asked for by its TrackID gives the same; others are refused.
  EXPECT_TRUE(conform::CompositionPicture::open(o->file, *c, 1).ok());
  auto sound = conform::CompositionPicture::open(o->file, *c, 2);  // A1 is a sound track
  ASSERT_FALSE(sound.ok());
  EXPECT_EQ(sound.error().kind, ErrorKind::NotFound);
  std::vector<std::uint8_t> buf(kFrame);
  EXPECT_FALSE(pic.readFrame(12, buf.data(), buf.size()).ok());
  EXPECT_FALSE(pic.readFrame(-1, buf.data(), buf.size()).ok());
  EXPECT_FALSE(pic.readFrame(0, buf.data(), buf.size() - 1).ok());
}

TEST(CompositionPicture, NestedSequenceSelectorAndPrivateEffectsRendering) {
  auto o = openFile("omf2_comp_nested.omf");
  ASSERT_NE(o, nullptr);
  const composition::Composition* c = named(*o, "Nested Edit");
  ASSERT_NE(c, nullptr);
  auto opened = conform::CompositionPicture::open(o->file, *c);
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  const auto src = rawFrames("colour_frames_96x72_uyvy_10f.raw");
  const auto render = rawFrames("render_96x72_uyvy_3f.raw");
  ASSERT_EQ(render.size(), 3u);
  expectFrames(*opened.value(), {src[7], src[8], src[1], src[2], src[3], src[4], render[0], render[1], render[2], src[9]});
  // The effect that is not drawn is said.
  bool noted = false;
  for (const std::string& n : opened.value()->notes()) noted = noted || n.find("omfi:effect:Private") != std::string::npos;
  EXPECT_TRUE(noted);
}

TEST(CompositionPicture, SoundOnlyCompositionHasNoPicture) {
  auto o = openFile("omf2_comp_audio.omf");
  ASSERT_NE(o, nullptr);
  ASSERT_FALSE(o->set.compositions.empty());
  auto opened = conform::CompositionPicture::open(o->file, o->set.compositions.front());
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().kind, ErrorKind::NotFound);
}
