// The start timecode of a media, read along its source-mob chain: the file
// mob's source clip names the mob it was taken from (a tape mob, as a rule)
// and where in it; that mob's timecode track (TCCP) gives the timecode of its
// position 0.  A master or composition mob may carry a timecode track of its
// own, read as the timecode of its first frame.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/omftk/toolkit/omf_toolkit.h"

namespace omfsrc {

// A start timecode: a frame count from midnight at `fps` frames a second
// (the nominal rate: 30 for 29.97), drop-frame counted or not.
struct Timecode {
  int64_t frames = 0;
  uint32_t fps = 0;
  bool drop = false;
};

// "HH:MM:SS:FF", or "HH:MM:SS;FF" for drop-frame, as ffprobe writes it.  Drop
// frame numbering skips the first fps/15 frame numbers of every minute but
// each tenth (two at 30 fps); it applies to multiples of 30 fps only, and
// other rates are written as counted.  Hours wrap at 24.
std::string timecodeText(const Timecode& timecode);

// The timecode `editUnits` units at `rate` after `start` (the frames of a
// media whose rate is not the timecode's count at the timecode's rate).
// None when the rate is unusable or the result is out of range.
std::optional<Timecode> timecodeAfter(const Timecode& start, int64_t editUnits, omfRational_t rate);

// The mob with this ID in the file, or null.
using MobLookup = std::function<omfMobObj_t(const omfUID_t& mobId)>;

// The timecode of the first frame of file mob `fileMob`: its first slot with
// a source clip leads to a source mob, and so on (at most kMaxChainMobs mobs,
// none twice) until one has a timecode track; the clips' start positions add
// up along the way.  None when a mob is missing, the chain loops or runs out,
// or a value is unusable.
std::optional<Timecode> sourceTimecode(omfHdl_t file, int32_t revision, omfMobObj_t fileMob,
                                       const MobLookup& findMob);

// The timecode track of `mob` itself (a master or composition mob), at its
// position 0.
std::optional<Timecode> ownTimecode(omfHdl_t file, int32_t revision, omfMobObj_t mob);

// Mobs followed from a file mob at most: real files go file mob -> tape mob,
// sometimes one step further (tape -> film); more is a broken chain.
constexpr int kMaxChainMobs = 8;

}  // namespace omfsrc
