// Each sound track of the fixture compositions, rendered from the timeline,
// equals the fixture's expected mixdown (computed by the fixtures' authors
// from the timeline's design, and checked by them against an independent
// reader) within 1e-6, read whole, in pieces and backwards; the mix pans at
// constant power; the real editors' exports play their media's samples at
// the resolved positions.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "composition/composition.h"
#include "conform/composition_sound.h"
#include "media/media_file.h"
#include "support/expected_sound.h"
#include "support/fixture_path.h"
#include "support/omf_writer.h"
#include "support/temp_dir.h"

using namespace omfsrc;
using omfsrc::test::fixture;
using omfsrc::test::readF32;

namespace {

struct Opened {
  MediaFile file;
  composition::CompositionSet set;
  std::unique_ptr<conform::CompositionSound> sound;
};

std::unique_ptr<Opened> openComposition(const std::string& path) {
  auto o = std::make_unique<Opened>();
  EXPECT_TRUE(o->file.open(path).ok()) << path;
  auto read = composition::readCompositions(o->file.reader().omfFile, o->file.catalogue());
  EXPECT_TRUE(read.ok());
  if (!read.ok() || read->compositions.empty()) return nullptr;
  o->set = std::move(read.value());
  auto sound = conform::CompositionSound::open(o->file, o->set.compositions.front());
  EXPECT_TRUE(sound.ok()) << (sound.ok() ? "" : sound.error().message);
  if (!sound.ok()) return nullptr;
  o->sound = std::move(sound.value());
  return o;
}

double maxDifference(const std::vector<float>& a, const std::vector<float>& b) {
  double d = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) d = std::max(d, std::fabs(double(a[i]) - b[i]));
  return d;
}

class CompositionTrack : public ::testing::TestWithParam<const char*> {};

}  // namespace

TEST_P(CompositionTrack, EveryTrackEqualsItsExpectedMixdown) {
  const std::string name = GetParam();
  auto o = openComposition(fixture("compositions/" + name + ".omf"));
  ASSERT_NE(o, nullptr);
  conform::CompositionSound& s = *o->sound;
  EXPECT_EQ(s.sampleRate(), 48000);
  ASSERT_EQ(s.tracks().size(), 2u);
  for (std::size_t t = 0; t < s.tracks().size(); ++t) {
    // The expected files are named by the track: its name where it has one
    // ("A1"), else A and its TrackID (or revision-1 label).
    const std::string label = s.tracks()[t].name;
    SCOPED_TRACE("track " + label);
    const std::vector<float> want = readF32(fixture("compositions/" + name + "." + label + ".f32"));
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(s.length(), static_cast<std::int64_t>(want.size()));

    std::vector<float> whole(want.size());
    const Result<void> rendered = s.renderTrack(t, 0, static_cast<std::int64_t>(whole.size()), whole.data());
    ASSERT_TRUE(rendered.ok()) << rendered.error().message;
    EXPECT_LE(maxDifference(whole, want), 1e-6);

    // Random access: odd-sized pieces, last first, give the same samples.
    std::vector<float> pieces(want.size());
    const std::int64_t step = 1237;
    for (std::int64_t at = (static_cast<std::int64_t>(want.size()) / step) * step; at >= 0; at -= step) {
      const std::int64_t n = std::min<std::int64_t>(step, static_cast<std::int64_t>(want.size()) - at);
      if (n > 0) {
        ASSERT_TRUE(s.renderTrack(t, at, n, pieces.data() + at).ok());
      }
    }
    EXPECT_EQ(pieces, whole);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CompositionTrack,
                         ::testing::Values("omf2_comp_audio", "omf1_comp_audio", "omf2_comp_video", "omf2_comp_linked"));

TEST(CompositionSound, TheMixPansEachTrackAtConstantPower) {
  auto o = openComposition(fixture("compositions/omf2_comp_audio.omf"));
  ASSERT_NE(o, nullptr);
  conform::CompositionSound& s = *o->sound;
  const std::int64_t n = s.length();
  std::vector<float> a1(static_cast<std::size_t>(n)), a2(a1.size()), mix(2 * a1.size());
  ASSERT_TRUE(s.renderTrack(0, 0, n, a1.data()).ok());
  ASSERT_TRUE(s.renderTrack(1, 0, n, a2.data()).ok());
  ASSERT_TRUE(s.renderMix(0, n, mix.data()).ok());
  double worst = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    double l = 0, r = 0;
    for (std::size_t t = 0; t < 2; ++t) {
      const double p = s.tracks()[t].pan, v = (t == 0 ? a1 : a2)[static_cast<std::size_t>(i)];
      l += v * std::cos(p * M_PI / 2);
      r += v * std::sin(p * M_PI / 2);
    }
    worst = std::max({worst, std::fabs(l - mix[static_cast<std::size_t>(2 * i)]),
                      std::fabs(r - mix[static_cast<std::size_t>(2 * i + 1)])});
  }
  EXPECT_LE(worst, 1e-6);
  EXPECT_FALSE(s.renderTrack(5, 0, 10, a1.data()).ok());
}

// Pro Tools places its clips at 30000/1001 on 44.1 kHz media, Logic at
// 44100/1, Audition at 48000/1 inside nested scopes: every plain clip (no
// gain, fade or transition at it) of each sound track holds its media's
// samples at the position the model resolved, sample for sample; the media
// read through their own sound source.
TEST(CompositionSound, RealExportsPlayTheirMediaAtTheResolvedPositions) {
  for (const char* name : {"ProTools9-Sample02.omf", "LogicPro-omfv1.OMF", "Auditioncs55-s01.omf"}) {
    SCOPED_TRACE(name);
    auto o = openComposition(fixture(std::string("real/") + name));
    ASSERT_NE(o, nullptr);
    conform::CompositionSound& s = *o->sound;
    EXPECT_TRUE(s.notes().empty()) << s.notes().front();
    ASSERT_GT(s.length(), 0);
    const composition::Composition& comp = o->set.compositions.front();
    std::vector<const composition::Track*> sound;
    for (const composition::Track& t : comp.tracks)
      if (t.kind == composition::DataKind::Sound) sound.push_back(&t);
    ASSERT_EQ(sound.size(), s.tracks().size());
    std::vector<float> out(static_cast<std::size_t>(s.length()));
    std::size_t checked = 0;
    for (std::size_t t = 0; t < sound.size(); ++t) {
      ASSERT_TRUE(s.renderTrack(t, 0, s.length(), out.data()).ok());
      const auto& items = sound[t]->items;
      for (std::size_t i = 0; i < items.size(); ++i) {
        const composition::Item& it = items[i];
        const bool nextToTransition = (i > 0 && items[i - 1].kind == composition::ItemKind::Transition) ||
                                      (i + 1 < items.size() && items[i + 1].kind == composition::ItemKind::Transition);
        if (it.kind != composition::ItemKind::Clip || !it.clip.gains.empty() || it.clip.fadeIn.length > 0 ||
            it.clip.fadeOut.length > 0 || nextToTransition)
          continue;
        for (const composition::MediaSpan& m : it.clip.media) {
          ASSERT_TRUE(m.available()) << m.reason;
          Result<MediaSelection> sel = o->file.selectSound(m.mediaIndex);
          ASSERT_TRUE(sel.ok());
          Result<std::unique_ptr<audio::SoundSource>> src = o->file.openSoundSource(*sel);
          ASSERT_TRUE(src.ok());
          ASSERT_EQ((*src)->format().channels, 1);
          std::vector<std::int32_t> media(static_cast<std::size_t>(m.lengthInMedia));
          ASSERT_TRUE((*src)->readInt(m.mediaOffset, m.lengthInMedia, media.data()));
          for (std::int64_t k = 0; k < m.lengthInMedia; ++k) {
            const float want = static_cast<float>(media[static_cast<std::size_t>(k)] / 2147483648.0);
            ASSERT_EQ(out[static_cast<std::size_t>(m.positionInMedia + k)], want) << "sample " << k;
          }
          checked += static_cast<std::size_t>(m.lengthInMedia);
        }
      }
    }
    if (std::string(name) != "Auditioncs55-s01.omf") {
      EXPECT_GT(checked, 0u);  // Audition puts a gain on every clip
    }
  }
}

// A media at another rate than the composition's is resampled by
// libswresample: its samples equal ffmpeg's resampling of the same file
// (libswresample's defaults there too) at the positions the timeline gives,
// and ranges asked in pieces give what the whole gives.
TEST(CompositionSound, MediaAtAnotherRateAreResampled) {
  omfsrc::test::TempDir tmp("omfsrc_resample");
  const std::filesystem::path wav44 = tmp / "sine44.wav";
  {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(wav44.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    std::vector<short> s(44100);
    for (std::size_t i = 0; i < s.size(); ++i)
      s[i] = static_cast<short>(std::lround(12000.0 * std::sin(2 * M_PI * (300.0 + 2000.0 * i / 44100.0) * i / 44100.0)));
    sf_write_short(f, s.data(), static_cast<sf_count_t>(s.size()));
    sf_close(f);
  }
  namespace tw = omfsrc::testing;
  tw::OmfFileSpec layout;
  auto sound = [](const std::filesystem::path& path, int rate, std::int64_t length, const char* name) {
    tw::MediaSpec m;
    m.dataClass = tw::DataClass::WAVE;
    m.descriptor.SampleRate = tw::Rational{rate, 1};
    m.descriptor.Length = length;
    m.data = tw::DataSource::file(path.string());
    m.name = name;
    return m;
  };
  layout.media.push_back(sound(fixture("compositions/counter_ramp.wav"), 48000, 48000, "ramp48"));
  layout.media.push_back(sound(wav44, 44100, 44100, "sine44"));
  layout.compositions = [](tw::OmfWriter& w, const tw::CompositionContext& ctx) {
    auto component = [&](const char* cls, std::int64_t length) {
      const uint32_t o = w.newObject(cls);
      w.setObjRef(o, "OMFI:CPNT:DataKind", ctx.soundKind);
      w.setInt(o, "OMFI:CPNT:Length", tw::OmfType::Int32, length, "omfi:Length32");
      return o;
    };
    auto clip = [&](int media, std::int64_t start, std::int64_t length) {
      const uint32_t o = component("SCLP", length);
      w.setUid(o, "OMFI:SCLP:SourceID", ctx.masterMobIds[static_cast<std::size_t>(media)]);
      w.setInt(o, "OMFI:SCLP:SourceTrackID", tw::OmfType::UInt32, 1);
      w.setInt(o, "OMFI:SCLP:StartTime", tw::OmfType::Int32, start, "omfi:Position32");
      return o;
    };
    // At 48000/1: 4800 samples of the ramp, then 24000 of the sine from its
    // 2400th (48 kHz) sample, 0.05 s in.
    const uint32_t seq = component("SEQU", 28800);
    w.setObjRefArray(seq, "OMFI:SEQU:Components", {clip(0, 0, 4800), clip(1, 2400, 24000)});
    const uint32_t mob = w.newObject("CMOB");
    w.setString(mob, "OMFI:MOBJ:Name", "Mixed rates");
    w.setUid(mob, "OMFI:MOBJ:MobID", tw::Uid{7, 7, 9});
    const uint32_t slot = w.newObject("MSLT");
    w.setRational(slot, "OMFI:MSLT:EditRate", {48000, 1});
    w.setObjRef(slot, "OMFI:MSLT:Segment", seq);
    const uint32_t desc = w.newObject("TRKD");
    w.setInt(desc, "OMFI:TRKD:TrackID", tw::OmfType::UInt32, 1);
    w.setObjRef(slot, "OMFI:MSLT:TrackDesc", desc);
    w.setObjRefArray(mob, "OMFI:MOBJ:Slots", {slot});
    return std::vector<uint32_t>{mob};
  };
  const std::filesystem::path omf = tmp / "mixed.omf";
  tw::writeOmf(omf, layout);

  auto o = openComposition(omf.string());
  ASSERT_NE(o, nullptr);
  conform::CompositionSound& s = *o->sound;
  EXPECT_EQ(s.sampleRate(), 48000);
  EXPECT_TRUE(s.notes().empty()) << s.notes().front();
  ASSERT_EQ(s.length(), 28800);
  std::vector<float> whole(28800);
  ASSERT_TRUE(s.renderTrack(0, 0, 28800, whole.data()).ok());

  const std::filesystem::path ref = tmp / "sine48.f32";
  ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -i '" + wav44.string() + "' -ar 48000 -f f32le '" +
                         ref.string() + "'")
                            .c_str()),
            0);
  const std::vector<float> resampled = readF32(ref);
  ASSERT_GE(resampled.size(), 26400u);
  double worst = 0;
  for (std::size_t j = 0; j < 24000; ++j)
    worst = std::max(worst, std::fabs(double(whole[4800 + j]) - resampled[2400 + j]));
  EXPECT_LE(worst, 1e-4);
  EXPECT_EQ(whole[4799], static_cast<float>((4799 / 2 - 12000) / 32768.0));  // the 48 kHz media as it is

  std::vector<float> pieces(28800);
  for (std::int64_t at = 28800 - 777; at > -777; at -= 777) {
    const std::int64_t from = std::max<std::int64_t>(0, at);
    ASSERT_TRUE(s.renderTrack(0, from, std::min<std::int64_t>(777, 28800 - from) - (from - at), pieces.data() + from).ok());
  }
  EXPECT_EQ(pieces, whole);
}
