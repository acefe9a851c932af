// What a program learns about the media of an OMF file before it reads any:
// one MediaInfo per media, numbered as `omfsrc media` numbers them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace omfsrc::api {

enum class MediaKind { Picture, Sound, Other };

struct MediaInfo {
  int index = 0;  // 1-based: the number to open it by
  MediaKind kind = MediaKind::Other;
  std::string name;   // the file mob's name ("" when it has none)
  std::string codec;  // "DV/C PAL", "JFIF", "AUNC 4:2:2", "WAVE", ...
  // Picture media: the served picture (both fields of two-field media).
  uint32_t width = 0;
  uint32_t height = 0;
  int64_t length = 0;  // frames, or sample frames for sound
  int32_t rateNumerator = 0;
  int32_t rateDenominator = 0;
  bool external = false;  // its data is kept in another file
  bool servable = false;
  std::string reason;  // why it cannot be served, when it cannot
};

}  // namespace omfsrc::api
