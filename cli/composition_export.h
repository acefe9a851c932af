// omfsrc export FILE --composition N [--track T] -o OUT.mkv|.mov: a
// composition as one modern file: its picture track conformed and encoded
// losslessly, the stereo mix of its sound first, then one stream per sound
// track named after the track, and the timecode of its timecode track.
#pragma once

#include <string>

namespace omfsrc::cli {

struct CompositionExportRequest {
  std::string file;
  std::string output;
  int composition = 0;
  int track = 0;  // the picture track's TrackID; 0 the first
  int start = 0;
  int end = -1;   // inclusive; -1 the last
  bool noAudio = false;
};

// The exit code: 0 written, 1 failure (message on standard error), 2 usage.
int exportComposition(const CompositionExportRequest& request);

}  // namespace omfsrc::cli
