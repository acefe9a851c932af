// ServedClip: what one clip serves from an OMF file, for the plug-in's clip
// and the tool alike: the file (a MediaFile of its own), the media chosen
// (the default selection or the catalogue media asked for), that media's
// frame source, prepared, and the sound media asked for.
//
// Not thread-safe, like the MediaFile it holds: the sources share its
// toolkit file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "audio/sound_source.h"
#include "frames/frame_source.h"
#include "media/media_file.h"

namespace omfsrc {

// How OMFInput opens a file, for ServedClip::serve().
struct ServeRequest {
  std::string reportPath;   // the info report's name; empty: no report
  std::string reportError;  // a report was asked for but cannot be named: why
  int media = 0;            // 0: the default selection; N: catalogue media N
  int32_t fieldOrder = -1;
  int audio = 0;            // 0: no sound; N: catalogue media N, which must be sound media
  bool nativeChroma = false;  // FrameSourceOptions::nativeChroma (the tool; OMFInput keeps it off)
};

enum class ServeResult {
  Served,     // selection() and servedSource() are ready (servedSource() is null for an
              // audio-only request: no picture media and `audio` set); servedSound() when asked for
  NotOpened,  // the file did not open, or its walk failed with no media asked for: `why` is the reader's text
  Refused,    // the asked-for media cannot be served: `why` says so ("media 4 is sound media ...")
};

class ServedClip {
 public:
  ServedClip() = default;
  ServedClip(const ServedClip&) = delete;
  ServedClip& operator=(const ServedClip&) = delete;

  // Opens `path` and selects its media the way OMFInput does: the report (or
  // the reason it cannot be named, which then waits in the reader's text),
  // the walks, the default selection or media `request.media`, and its
  // source, prepared.  A codec set-up that fails leaves its reason in the
  // source and every frame request then fails with it; the media is still
  // served.
  ServeResult serve(const std::string& path, const ServeRequest& request, std::string& why);

  MediaFile& file() { return file_; }
  const MediaFile& file() const { return file_; }
  const MediaSelection& selection() const { return selection_; }
  // The source serve() made; null before a successful serve() and for an
  // audio-only clip.
  FrameSource* servedSource() { return source_.get(); }
  const FrameSource* servedSource() const { return source_.get(); }
  // The sound source serve() made for `audio`; null when none was asked for.
  audio::SoundSource* servedSound() { return sound_.get(); }

 private:
  MediaFile file_;  // declared first: outlives the sources that read it
  MediaSelection selection_;
  std::unique_ptr<audio::SoundSource> sound_;
  std::unique_ptr<FrameSource> source_;
};

}  // namespace omfsrc
