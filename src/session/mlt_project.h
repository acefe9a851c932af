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
Result<std::string> mltProjectXml(const SessionPlan& plan, const MltProfile& profile, const std::string& mediaFolder,
                                  std::vector<std::string>& notes);

}  // namespace omfsrc::session
