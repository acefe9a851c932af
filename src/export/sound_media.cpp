/*
 * Chooses the sound media that go with a picture media and wraps each opened sound source as a
 * SoundTrack for the exporter. soundMediaFor only reads the catalogue. openSoundTrack checks the
 * index and kind, selects and opens the source through MediaFile, and rejects a source with no
 * channels or rate. It then hands the source to SourceSoundTrack, which answers format queries and
 * reads by forwarding them to that source.
 */
#include "export/sound_media.h"

#include <algorithm>

#include "audio/sound_source.h"

namespace omfsrc::exporting {

namespace {

// A sound media's samples as its source serves them: the stream's own
// samples in little-endian order (signed 8-bit moved to unsigned, losslessly,
// as the containers store 8-bit PCM).
class SourceSoundTrack : public SoundTrack {
 public:
  SourceSoundTrack(std::unique_ptr<audio::SoundSource> source, std::string title)
      : source_(std::move(source)), title_(std::move(title)) {}

  uint32_t sampleRate() const override { return uint32_t(source_->format().sampleRate); }
  uint32_t channels() const override { return uint32_t(source_->format().channels); }
  // Both 8-bit formats report U8, matching the unsigned bytes the class comment says the source
  // serves.
  SoundSampleFormat sampleFormat() const override {
    switch (audio::servedFormat(source_->format().sampleFormat)) {
      case audio::SampleFormat::U8:
      case audio::SampleFormat::S8: return SoundSampleFormat::U8;
      case audio::SampleFormat::S16: return SoundSampleFormat::S16LE;
      case audio::SampleFormat::S24: return SoundSampleFormat::S24LE;
      case audio::SampleFormat::S32: return SoundSampleFormat::S32LE;
      case audio::SampleFormat::F32: return SoundSampleFormat::F32LE;
    }
    // Reached only for a value outside the enumerators above; such a track reports S16LE.
    return SoundSampleFormat::S16LE;
  }
  int64_t sampleFrames() const override { return source_->format().frames; }
  bool readSamples(int64_t first, uint32_t count, std::vector<uint8_t>& out,
                   std::string& why) override {
    // The buffer is sized before readServed writes into out.data(). For example, 1000 frames of 2
    // channels at S24LE (3 bytes) make 6000 bytes.
    out.resize(size_t(count) * channels() * size_t(soundSampleBytes(sampleFormat())));
    if (source_->readServed(first, count, out.data())) return true;
    why = source_->error();
    return false;
  }
  std::string title() const override { return title_; }

 private:
  std::unique_ptr<audio::SoundSource> source_;
  std::string title_;
};

// Two UIDs match only when all three fields are equal.
bool sameUid(const omfUID_t& a, const omfUID_t& b) {
  return a.prefix == b.prefix && a.major == b.major && a.minor == b.minor;
}

}  // namespace

// Both lists are filled in one pass, so either can be returned. An unknown pictureIndex leaves
// `tied` empty and yields every sound media; a file without sound yields an empty vector.
std::vector<int> soundMediaFor(const MediaCatalogue& catalogue, int pictureIndex) {
  std::vector<int> tied, all;
  const MediaEntry* picture = catalogue.find(pictureIndex);
  for (const MediaEntry& e : catalogue.media) {
    if (e.kind != MediaKind::Sound) continue;
    all.push_back(e.index);
    if (picture == nullptr) continue;
    // A sound is tied when any one of its master mob IDs equals any one of the picture's.
    const bool sharesMaster = std::any_of(
        e.masterMobIds.begin(), e.masterMobIds.end(), [&](const omfUID_t& id) {
          return std::any_of(picture->masterMobIds.begin(), picture->masterMobIds.end(),
                             [&](const omfUID_t& p) { return sameUid(p, id); });
        });
    if (sharesMaster) tied.push_back(e.index);
  }
  return tied.empty() ? all : tied;
}

std::unique_ptr<SoundTrack> openSoundTrack(MediaFile& file, int index, std::string& why) {
  const MediaEntry* entry = file.catalogue().find(index);
  if (entry == nullptr) {
    why = "media " + std::to_string(index) + " does not exist (the file has " +
          std::to_string(file.catalogue().media.size()) + " media)";
    return nullptr;
  }
  if (entry->kind != MediaKind::Sound) {
    why = "media " + std::to_string(index) + " is " + mediaKindName(entry->kind) +
          " media, not sound";
    return nullptr;
  }
  Result<MediaSelection> selection = file.selectSound(index);
  if (!selection) {
    why = selection.error().message;
    return nullptr;
  }
  Result<std::unique_ptr<audio::SoundSource>> opened = file.openSoundSource(*selection);
  if (!opened) {
    why = opened.error().message;
    return nullptr;
  }
  std::unique_ptr<audio::SoundSource> source = std::move(*opened);
  // A track with no channels or no rate could not size or time its samples, so it is refused here
  // rather than in the exporter.
  if (source->format().channels <= 0 || source->format().sampleRate <= 0) {
    why = "media " + std::to_string(index) + " has no channels or no sample rate";
    return nullptr;
  }
  // The catalogue entry's name becomes the track's title.
  return std::make_unique<SourceSoundTrack>(std::move(source), entry->name);
}

}  // namespace omfsrc::exporting
