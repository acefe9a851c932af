#include "frames/levels_curve.h"

#include <cmath>

namespace omfsrc {

namespace {

// The range keeps its sign: white below black inverts the maps.  Equal levels
// would divide by zero; a range of 1 makes them a hard threshold.
int levelRange(int inputLow, int inputHigh) {
  return inputHigh == inputLow ? 1 : inputHigh - inputLow;
}

}  // namespace

int64_t levelsCurve(int i, int inputLow, double gamma, int inputHigh, int outputLow,
                    int outputHigh) {
  double x = static_cast<double>(i - inputLow) / levelRange(inputLow, inputHigh);
  if (!(x > 0.0))
    x = 0.0;
  else if (!(x < 1.0))
    x = 1.0;
  const double y = std::pow(x, 1.0 / gamma);
  // Truncation toward zero, as a C conversion does; the +0.5 rounds the
  // (non-negative, with the outputs used) value to nearest.
  double vd = y * (outputHigh - outputLow) + outputLow + 0.5;
  if (std::isnan(vd)) vd = 0.0;  // only a nonsense gamma gets here
  return static_cast<int64_t>(std::clamp(vd, -1e9, 1e9));
}

uint8_t levelsChroma(int i, int inputLow, int inputHigh, int outputLow, int outputHigh) {
  const int range = levelRange(inputLow, inputHigh);
  // range >> 1 is an arithmetic shift (floor of half the range) and the
  // division truncates toward zero; widened to 64 bits so large output spans
  // cannot overflow.
  const int64_t q = (int64_t{i - 128} * (outputHigh - outputLow) + (range >> 1)) / range;
  return clampLevel(q + 128);
}

}  // namespace omfsrc
