// Values the JSON of `info` and `media` share, written as ffprobe writes
// them: rates and ratios as strings, durations in seconds, and failures as an
// {"error": {...}} object on standard output.
#pragma once

#include <cstdint>
#include <string>

#include "omf/media_descriptor.h"

namespace omfsrc::cli {

// "30000/1001": num/den as given.
std::string rateText(omfRational_t rate);
// "16:15": reduced; "0:1" when either value is not positive, as ffprobe
// writes an unknown aspect.
std::string ratioText(int64_t numerator, int64_t denominator);
// "tt", "bb" or "progressive" from a y4m interlacing letter.
const char* fieldOrderName(char interlacing);
// Seconds that `count` frames or samples last at `rate`; 0 when the rate is not positive.
double durationSeconds(int64_t count, omfRational_t rate);
// {"error": {"code": code, "string": message}} and a newline, on stdout.
void printJsonError(int code, const std::string& message);

}  // namespace omfsrc::cli
