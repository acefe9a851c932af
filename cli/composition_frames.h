// omfsrc frames / snapshot FILE --composition N [--track T]: a composition's
// picture track as the editor cut it, from the conformer (the first picture
// track, or the one with TrackID T as `omfsrc timeline` numbers it), in its
// common planar format at the track's edit rate.
#pragma once

#include <memory>
#include <string>

#include "composition/composition.h"
#include "conform/composition_picture.h"
#include "media/media_file.h"

namespace omfsrc::cli {

// A composition's file, its model and its conformed picture, opened together.
struct OpenedCompositionPicture {
  MediaFile file;
  composition::CompositionSet set;
  const composition::Composition* composition = nullptr;
  std::unique_ptr<conform::CompositionPicture> picture;
};

// Opens composition `composition`'s picture track `track` of `path` (as
// given, for messages).  False with the whole message ("omfsrc: FILE:
// reason") in `error`.  Notes go to standard error unless `quiet`.  With
// `pictureOptional`, a composition without picture track 0 opens with a null
// `picture` (a sound-only export).
bool openCompositionPicture(const std::string& path, int composition, int track, bool quiet,
                            OpenedCompositionPicture& out, std::string& error, bool pictureOptional = false);

struct CompositionFramesRequest {
  std::string file;
  std::string output = "-";
  int composition = 0;
  int track = 0;
  int start = 0;
  int end = -1;  // inclusive; -1 the last
  std::string format;  // "y4m" or "raw"
  bool quiet = false;
};

// The exit code: 0 written, 1 failure (message on standard error), 2 usage.
int writeCompositionFrames(const CompositionFramesRequest& request);
// Frame `frame` of the composition's picture as a PNG at `output`.
int writeCompositionSnapshot(const std::string& file, int composition, int track, int frame,
                             const std::string& output);

}  // namespace omfsrc::cli
