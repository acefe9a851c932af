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
    Result<MediaSelection> sound = file_.selectSound(request.audio);
    if (!sound) {
      why = sound.error().message;
      return ServeResult::Refused;
    }
    Result<std::unique_ptr<audio::SoundSource>> source = file_.openSoundSource(*sound);
    if (!source) {
      const MediaEntry* e = file_.catalogue().find(request.audio);
      why = "media " + std::to_string(request.audio) + " (" + e->codec +
            ") cannot be served: " + source.error().message;
      return ServeResult::Refused;
    }
    sound_ = std::move(*source);
  }
  if (audioOnly) return ServeResult::Served;
  if (request.media == 0) {
    selection_ = file_.defaultSelection();
  } else if (Result<MediaSelection> asked = file_.select(request.media)) {
    selection_ = std::move(*asked);
  } else {
    why = asked.error().message;
    return ServeResult::Refused;
  }
  source_ = file_.openFrameSource(selection_, request.fieldOrder, request.nativeChroma);
  source_->prepare();
  return ServeResult::Served;
}

}  // namespace omfsrc
