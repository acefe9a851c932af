// Current directory, path resolution and the info report's name.
//
// The rules are pure functions of their inputs (the current directory is an
// argument), so they can be checked with any directory on any platform.
//
// Two styles: Win32 names (`\` separator; absolute when the name holds a colon
// or begins with two slashes of either kind) and POSIX names, which add a
// leading `/` to the absolute forms and use `/` as the separator; without that
// every Linux path would count as relative.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace omfsrc::paths {

// Longest name the reader accepts (its path buffers hold 259 characters and a
// terminator).  Longer names are refused, never cut short: a truncated name
// could open or overwrite a different file.
inline constexpr size_t kMaxPathLength = 259;

// Suffix of the info report's name.
inline constexpr std::string_view kReportSuffix = "_avs_Info.txt";

enum class PathStyle { Win32, Posix };

#if defined(_WIN32)
inline constexpr PathStyle kNativeStyle = PathStyle::Win32;
#else
inline constexpr PathStyle kNativeStyle = PathStyle::Posix;
#endif

// The process's current directory, or nothing when it cannot be obtained.
std::optional<std::string> currentDirectory();

// A name, or the reason there is none.
struct PathResult {
  std::string path;
  std::string error;  // empty on success
  bool ok() const { return error.empty(); }
};

bool isAbsolute(std::string_view file, PathStyle style = kNativeStyle);

// `file` unchanged when absolute, else `currentDir` + separator (when it does
// not already end in one) + `file`.  Fails when the result would exceed
// kMaxPathLength characters.
PathResult resolvePath(std::string_view file, std::string_view currentDir,
                       PathStyle style = kNativeStyle);

// The part of `path` after its last separator (`\` or `/`, whichever comes
// last), or the whole of it when it has none.
std::string_view baseName(std::string_view path);

// The info report's name: `currentDir` + separator (when missing) + the base
// name of `resolvedPath` + "_avs_Info.txt".  Only the base name is used, so the
// report always lands directly in the current directory.  Fails when the name
// would exceed kMaxPathLength characters.
PathResult reportName(std::string_view resolvedPath, std::string_view currentDir,
                      PathStyle style = kNativeStyle);

}  // namespace omfsrc::paths
