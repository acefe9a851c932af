// A composition's sound tracks as a session plan: every clip's media span a
// region in whole samples, its fades, gains and crossfades as region fades
// and envelopes, its pan on the track. What a session cannot carry (picture
// tracks, effects, missing media, media at another rate) becomes a note.
#pragma once

#include <string>
#include <vector>

#include "composition/composition.h"
#include "platform/result/result.h"
#include "session/session_plan.h"

namespace omfsrc::session {

// A sound media the caller extracts (or has extracted) for the session.
struct SoundMedia {
  int mediaIndex = 0;     // catalogue index, as the composition names it
  std::string name;       // the mob's name, for region names
  std::string fileName;   // the extracted file, relative to the session's audio folder
  int channels = 1;
  int sampleRate = 0;
  std::int64_t samples = 0;  // per channel
};

struct PlanChoices {
  std::string name;        // the session's name
  int masterChannels = 2;  // a stereo master unless asked otherwise
};

// Fails only when the composition has no sound track to place; everything
// else that cannot be carried is a note in the plan.
Result<SessionPlan> planFromComposition(const composition::Composition& composition,
                                        const std::vector<SoundMedia>& media, const PlanChoices& choices);

}  // namespace omfsrc::session
