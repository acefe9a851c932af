// The JSON of `omfsrc compositions` and `omfsrc timeline`.  The schema is
// documented in the README ("Compositions and timelines") and the man page;
// it is kept stable: fields are added, never renamed or removed.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "composition/composition.h"

namespace omfsrc::cli {

// {"file", "revision", "truncated", "compositions": [{index, name, mob_id, primary, tracks{kind: count},
// duration, media_available, clips, missing_clips}]}
nlohmann::ordered_json compositionListJson(const std::string& path, const composition::CompositionSet& set);

// {"file", "revision", "truncated", "composition": {... "tracks": [{... "items": [...]}]}}
nlohmann::ordered_json timelineJson(const std::string& path, const composition::CompositionSet& set,
                                    const composition::Composition& c);

}  // namespace omfsrc::cli
