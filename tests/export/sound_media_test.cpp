// Which sound media go with a picture: those its master mob points at too,
// else every sound media.
#include <gtest/gtest.h>

#include "export/sound_media.h"
#include "support/fixture_path.h"

namespace omfsrc::exporting {
namespace {

MediaEntry entry(int index, MediaKind kind, std::vector<omfUID_t> masters) {
  MediaEntry e;
  e.index = index;
  e.kind = kind;
  e.masterMobIds = std::move(masters);
  return e;
}

TEST(SoundMedia, TheClipsOwnSoundElseEverySound) {
  const omfUID_t clip{1, 10, 1}, other{1, 10, 2};
  MediaCatalogue tied;
  tied.media = {entry(1, MediaKind::Sound, {other}), entry(2, MediaKind::Picture, {clip}),
                entry(3, MediaKind::Sound, {clip}), entry(4, MediaKind::Sound, {other, clip}),
                entry(5, MediaKind::Picture, {other})};
  // Picture 2's master is clip, which sound 3 and sound 4 (as its second master) also name, so
  // only those come back, in catalogue order; picture 5 shares other with sounds 1 and 4.
  EXPECT_EQ(soundMediaFor(tied, 2), (std::vector<int>{3, 4}));
  EXPECT_EQ(soundMediaFor(tied, 5), (std::vector<int>{1, 4}));

  MediaCatalogue loose;
  loose.media = {entry(1, MediaKind::Sound, {other}), entry(2, MediaKind::Picture, {clip}),
                 entry(3, MediaKind::Sound, {})};
  // No sound media names clip here, so every sound media comes back, including 3, which has no
  // masters at all.
  EXPECT_EQ(soundMediaFor(loose, 2), (std::vector<int>{1, 3}));
  EXPECT_TRUE(soundMediaFor(MediaCatalogue{}, 0).empty());
}

TEST(SoundMedia, ASoundTrackIsTheStreamsOwnSamplesAndOtherMediaAreRefused) {
  MediaFile file;
  ASSERT_EQ(file.open(test::omfFixture("omf2_audio_then_jfif.omf")), 1) << file.error();
  std::string why;
  std::unique_ptr<SoundTrack> track = openSoundTrack(file, 1, why);
  ASSERT_NE(track, nullptr) << why;
  EXPECT_EQ(track->sampleRate(), 48000u);
  EXPECT_EQ(track->channels(), 1u);
  EXPECT_EQ(track->sampleFormat(), SoundSampleFormat::S16LE);
  // 11520 frames at 48000 Hz is 0.24 seconds of mono 16-bit little-endian samples.
  EXPECT_EQ(track->sampleFrames(), 11520);

  struct Case {
    int index;
    const char* reason;
  } cases[] = {
      {2, "media 2 is picture media, not sound"},
      {9, "media 9 does not exist"},
  };
  for (const Case& c : cases) {
    // The same why string is reused across calls; each check only needs the case's reason to
    // appear somewhere in it.
    EXPECT_EQ(openSoundTrack(file, c.index, why), nullptr);
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
}

}  // namespace
}  // namespace omfsrc::exporting
