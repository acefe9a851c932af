// The versions of the codec libraries the frame sources were built with, for
// `omfsrc --version` and bug reports.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace omfsrc {

// {library, version} pairs, e.g. {"libjpeg-turbo", "2.1.5"}.
std::vector<std::pair<std::string, std::string>> codecLibraryVersions();

}  // namespace omfsrc
