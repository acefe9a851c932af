// An Ardour 7 session file (format 7002, as Ardour 7.3 writes it) from a
// session plan. Later Ardour versions read and upgrade 7.x sessions, so this
// one format serves them all.
#pragma once

#include <string>

#include "platform/result/result.h"
#include "session/session_plan.h"

namespace omfsrc::session {

// Ardour 7 counts time in superclock ticks: 282,240,000 a second, chosen so
// that every common sample rate divides it (5,880 ticks a sample at 48 kHz,
// 6,400 at 44.1 kHz). A rate that does not divide it cannot place regions on
// whole samples, so it is refused.
inline constexpr std::int64_t kSuperclockTicksPerSecond = 282240000;

// The text of NAME.ardour for the plan. The sound files are expected in the
// session folder's interchange/NAME/audiofiles/, under their plan names.
Result<std::string> ardourSessionXml(const SessionPlan& plan);

}  // namespace omfsrc::session
