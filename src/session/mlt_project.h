// An MLT XML project (what Kdenlive and Shotcut are built on) from a session
// plan: each sound track as playlists with blanks, gains, fades and
// crossfades as `volume` filters with keyframes, and the tracks summed by
// `mix` transitions, on a profile whose frame rate the caller chooses.
//
// MLT counts everything in frames of its profile, so a sound track can only
// be placed on frame boundaries. `chooseFrameRate` picks a rate that puts
// every position on a frame where one exists; where none does, positions are
// rounded to the nearest frame and each rounding becomes a note.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/result/result.h"
#include "session/session_plan.h"

namespace omfsrc::session {

struct FrameRate {
  std::int64_t num = 25, den = 1;
};

struct MltProfile {
  FrameRate rate;
  int width = 1920, height = 1080;
  int colorspace = 709;  // 601 for standard-definition pictures, so melt converts none
};

// A picture clip, in frames of the profile (a picture track's edit rate is
// the profile's, so nothing is rounded): its media file (relative to the
// project's media folder), where it starts on the track, its first frame in
// the file, how long it plays, and how many of its first frames dissolve
// from the clip before it (drawn by a `luma` transition).
struct PictureClip {
  std::string fileName;
  std::int64_t position = 0, in = 0, length = 0;
  std::int64_t dissolve = 0;
};

struct PictureTrack {
  std::string name;
  std::vector<PictureClip> clips;  // in timeline order
};

// The rate for a project of `plan`: the picture track's edit rate when there
// is one (pictures cannot be rounded); else the first of the timecode
// track's rate, 24, 25, 30, 50, 60 fps on which every region's position,
// offset, length and fade falls on a whole frame; else the coarsest rate
// (sample rate / the greatest common divisor of those sample counts) when it
// lies between 1 and 1000 fps; else the timecode track's rate, or 25.
FrameRate chooseFrameRate(const SessionPlan& plan, std::optional<FrameRate> pictureRate,
                          std::optional<FrameRate> timecodeRate);

// The project text. `mediaFolder` is the folder, relative to the project
// file, that holds the plan's sound files. Every position that falls between
// frames is rounded to the nearest one and said in `notes`.
// Picture tracks lie above a black background, the first one lowest.
Result<std::string> mltProjectXml(const SessionPlan& plan, const std::vector<PictureTrack>& pictures,
                                  const MltProfile& profile, const std::string& mediaFolder, std::int64_t pictureFrames,
                                  std::vector<std::string>& notes);

}  // namespace omfsrc::session
