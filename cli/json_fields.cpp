/*
 * Turns the shared JSON values into text: rates stay unreduced, ratios are cut by their gcd,
 * field-order letters become words, frame counts become seconds, and errors go to stdout.
 */
#include "json_fields.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <numeric>

namespace omfsrc::cli {

std::string rateText(omfRational_t rate) {
  return std::to_string(rate.numerator) + "/" + std::to_string(rate.denominator);
}

std::string ratioText(int64_t numerator, int64_t denominator) {
  if (numerator <= 0 || denominator <= 0) return "0:1";
  // Both values are positive here, so g is at least 1; for example 1920 and 1080 give g = 120 and
  // "16:9".
  const int64_t g = std::gcd(numerator, denominator);
  return std::to_string(numerator / g) + ":" + std::to_string(denominator / g);
}

const char* fieldOrderName(char interlacing) {
  switch (interlacing) {
    case 't': return "tt";
    case 'b': return "bb";
    default: return "progressive";
  }
}

double durationSeconds(int64_t count, omfRational_t rate) {
  if (rate.numerator <= 0 || rate.denominator <= 0 || count <= 0) return 0;
  // The count times the seconds per frame: 300 frames at 30000/1001 give 300 * 1001 / 30000 =
  // 10.01 s.
  return double(count) * rate.denominator / rate.numerator;
}

void printJsonError(int code, const std::string& message) {
  nlohmann::ordered_json j;
  j["error"] = {{"code", code}, {"string", message}};
  std::printf("%s\n", j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

}  // namespace omfsrc::cli
