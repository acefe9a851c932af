#include "media/served_clip.h"

namespace omfsrc {

ServeResult ServedClip::serve(const std::string& path, const ServeRequest& request,
                              std::string& why) {
  if (!request.reportError.empty())
    file_.reader().setError("Unable to open infoFile:\n%s", request.reportError.c_str());
  const int opened = file_.open(path, request.reportPath);
  // Without a media index the walk's own failure is the caller's; with one,
  // the catalogue decides.  A file without picture media serves its sound
  // alone when sound is asked for.
  // The walk may find nothing where the catalogue still finds picture media.
  const bool noWalkMedia = opened == 0 && request.media == 0;
  const bool fallback = noWalkMedia && file_.catalogue().firstServablePicture() != nullptr;
  const bool audioOnly = noWalkMedia && !fallback && request.audio > 0;
  if (opened < 0 || (noWalkMedia && !fallback && !audioOnly)) {
    why = file_.reader().error();
    return ServeResult::NotOpened;
  }
  if (request.audio > 0) {
    MediaSelection sound;
    if (!file_.selectSound(request.audio, sound, why)) return ServeResult::Refused;
    std::string reason;
    sound_ = file_.openSoundSource(sound, reason);
    if (!sound_) {
      const MediaEntry* e = file_.catalogue().find(request.audio);
      why = "media " + std::to_string(request.audio) + " (" + e->codec + ") cannot be served: " + reason;
      return ServeResult::Refused;
    }
  }
  if (audioOnly) return ServeResult::Served;
  if (request.media == 0) {
    selection_ = file_.defaultSelection();
  } else if (!file_.select(request.media, selection_, why)) {
    return ServeResult::Refused;
  }
  source_ = file_.openFrameSource(selection_, request.fieldOrder, request.nativeChroma);
  source_->prepare();
  return ServeResult::Served;
}

}  // namespace omfsrc
