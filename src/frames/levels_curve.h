// The levels expansion's arithmetic: from the descriptor's black/white
// reference levels to an output range, one input byte at a time.  The plug-in
// (host::LevelsTable, on host frames) and the tool (cli LevelsExpansion, on
// packed pictures) build their maps from these, so the two serve the same
// bytes.
#pragma once

#include <algorithm>
#include <cstdint>

namespace omfsrc {

inline uint8_t clampLevel(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

// The luma (and RGB) curve at input byte i, before clamping to a byte: the
// input range normalised to 0..1 (white below black inverts it; equal levels
// make a hard threshold), raised to 1 / gamma, scaled to the output range and
// rounded to nearest.
int64_t levelsCurve(int i, int inputLow, double gamma, int inputHigh, int outputLow,
                    int outputHigh);

// The chroma map at input byte i: a linear integer stretch about 128 by the
// same ranges, clamped to a byte.
uint8_t levelsChroma(int i, int inputLow, int inputHigh, int outputLow, int outputHigh);

}  // namespace omfsrc
