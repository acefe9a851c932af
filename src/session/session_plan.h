// What a session for another program holds, in that program's terms: sound
// files already extracted, and regions placed on tracks in whole samples.
// The composition model decides every number; the writers (Ardour, MLT) only
// spell them. Keeping this plan between the two means a writer never walks a
// composition, and a test can hand a writer a plan whose render it knows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace omfsrc::session {

// How a fade's level moves from 0 to 1 (or back): the curves OMF writers use.
enum class FadeCurve : std::uint8_t {
  Linear,         // amplitude k/L: the OMF default and Ardour's FadeLinear
  ConstantPower,  // sin(π/2·k/L): equal power, for crossfades of unlike material
};

struct Fade {
  std::int64_t length = 0;  // samples; 0 = none
  FadeCurve curve = FadeCurve::Linear;
};

// One point of a varying region gain, its time in samples from the region's
// first sample. Between points the gain is linear in amplitude.
struct GainPoint {
  std::int64_t offset = 0;
  double gain = 1.0;
};

// A sound file in the session's audio folder, named relative to it.
struct Source {
  std::string fileName;
  int channels = 1;
  std::int64_t length = 0;  // samples per channel
  // Silence written before the media's first sample (an MLT clip's file
  // starts a frame early so that its level can ramp in from that frame).
  std::int64_t leadingSilence = 0;
};

struct Region {
  std::string name;
  std::size_t source = 0;     // index into SessionPlan::sources
  std::int64_t position = 0;  // first sample on the timeline
  std::int64_t start = 0;     // first sample taken from the source
  std::int64_t length = 0;    // samples
  double gain = 1.0;          // constant amplitude factor
  std::vector<GainPoint> envelope;  // empty = constant gain only
  Fade fadeIn, fadeOut;
};

struct Track {
  std::string name;
  int channels = 1;
  double pan = 0.5;  // 0 = hard left, 0.5 = centre, 1 = hard right
  // Regions in timeline order. A region that overlaps the one before it lies
  // above it, and its fade-in is the crossfade (the lower one is faded out by
  // the inverse curve, as Ardour draws it).
  std::vector<Region> regions;
};

struct SessionPlan {
  std::string name;        // the session's (and its folder's) name
  int sampleRate = 48000;
  int masterChannels = 2;  // 1: a mono master, where no pan law applies
  std::vector<Source> sources;
  std::vector<Track> tracks;
  std::int64_t rangeStart = 0, rangeEnd = 0;  // the session range, samples
  std::vector<std::string> notes;  // for the person who opens it: what was dropped, picture tracks
};

}  // namespace omfsrc::session
