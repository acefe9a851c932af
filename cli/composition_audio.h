// omfsrc audio FILE --composition N [--track T | --mix] -o OUT: a
// composition's sound as the editor heard it, from the conformer: one sound
// track alone (T as `omfsrc timeline` numbers it), or the stereo mix of them
// all (the default). Written as 32-bit float where gains, fades or the mix
// made samples that the media's own type cannot hold; a track that holds its
// media's samples unchanged keeps their type.
#pragma once

#include <string>

namespace omfsrc::cli {

struct CompositionAudioRequest {
  std::string file;    // as given, for messages
  std::string output;  // .wav or .w64
  int composition = 0;
  int track = 0;       // 0: the mix
  bool quiet = false;
};

// The exit code: 0 written, 1 failure (message on standard error), 2 usage.
int writeCompositionAudio(const CompositionAudioRequest& request);

}  // namespace omfsrc::cli
