#include "export/sound_media.h"

#include <algorithm>

namespace omfsrc::exporting {

namespace {

bool sameUid(const omfUID_t& a, const omfUID_t& b) {
  return a.prefix == b.prefix && a.major == b.major && a.minor == b.minor;
}

}  // namespace

std::vector<int> soundMediaFor(const MediaCatalogue& catalogue, int pictureIndex) {
  std::vector<int> tied, all;
  const MediaEntry* picture = catalogue.find(pictureIndex);
  for (const MediaEntry& e : catalogue.media) {
    if (e.kind != MediaKind::Sound) continue;
    all.push_back(e.index);
    if (picture == nullptr) continue;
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
  why = "sound media are not exported yet (media " + std::to_string(index) + ")";
  return nullptr;
}

}  // namespace omfsrc::exporting
