#include "frames/codec_versions.h"

#include <cstdint>
#include <cstdio>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <mpeg2dec/mpeg2.h>

namespace omfsrc {
namespace {

std::string dotted(uint32_t major, uint32_t minor, uint32_t patch) {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> codecLibraryVersions() {
  std::vector<std::pair<std::string, std::string>> versions;
#ifdef LIBJPEG_TURBO_VERSION_NUMBER
  // MMMmmmppp, e.g. 2001005 for 2.1.5.
  constexpr uint32_t v = LIBJPEG_TURBO_VERSION_NUMBER;
  versions.emplace_back("libjpeg-turbo", dotted(v / 1000000, v / 1000 % 1000, v % 1000) +
                                             " (libjpeg API " + std::to_string(JPEG_LIB_VERSION) +
                                             ")");
#else
  versions.emplace_back("libjpeg", "API " + std::to_string(JPEG_LIB_VERSION));
#endif
  // libmpeg2 states its version only at compile time.
  constexpr uint32_t m = MPEG2_RELEASE;
  versions.emplace_back("libmpeg2", dotted(m >> 16, (m >> 8) & 0xff, m & 0xff));
  return versions;
}

}  // namespace omfsrc
