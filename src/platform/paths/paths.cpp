/*
 * Implements the path rules: reading the current directory on either platform, deciding whether a
 * name is absolute, joining relative names onto a directory and building the report name.
 * resolvePath and reportName share joinDirectory and the length check. Each returns a PathResult
 * that holds either the path or, through tooLong, an error message together with the over-long
 * name.
 */
#include "platform/paths/paths.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>

#include <cerrno>
#include <vector>
#endif

namespace omfsrc::paths {
namespace {

char separatorOf(PathStyle style) { return style == PathStyle::Win32 ? '\\' : '/'; }

std::string joinDirectory(std::string_view dir, std::string_view name, PathStyle style) {
  std::string out(dir);
  const char sep = separatorOf(style);
  if (out.empty() || out.back() != sep) out += sep;
  out += name;
  return out;
}

PathResult tooLong(std::string path, const char* what) {
  PathResult r;
  r.error = std::string(what) + " is longer than " + std::to_string(kMaxPathLength) +
            " characters: " + path;
  r.path = std::move(path);
  return r;
}

}  // namespace

std::optional<std::string> currentDirectory() {
#if defined(_WIN32)
  // A call with size 0 returns the size needed including the terminator. The second call must
  // return fewer characters than that, otherwise the directory changed in between.
  DWORD n = GetCurrentDirectoryA(0, nullptr);
  if (n == 0) return std::nullopt;
  std::string dir(n, '\0');
  DWORD got = GetCurrentDirectoryA(n, dir.data());
  if (got == 0 || got >= n) return std::nullopt;
  dir.resize(got);
  return dir;
#else
  // The buffer doubles from 256 bytes while getcwd reports ERANGE, and the loop gives up once the
  // buffer passes 1 MiB.
  std::vector<char> buf(256);
  for (;;) {
    if (getcwd(buf.data(), buf.size())) return std::string(buf.data());
    if (errno != ERANGE || buf.size() > (size_t{1} << 20)) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
#endif
}

bool isAbsolute(std::string_view file, PathStyle style) {
  // Any colon makes a name absolute in both styles, so a POSIX name such as "a:b" counts as
  // absolute too.
  if (file.find(':') != std::string_view::npos) return true;
  if (file.starts_with("\\\\") || file.starts_with("//")) return true;
  return style == PathStyle::Posix && file.starts_with('/');
}

PathResult resolvePath(std::string_view file, std::string_view currentDir, PathStyle style) {
  std::string full = isAbsolute(file, style) ? std::string(file)
                                             : joinDirectory(currentDir, file, style);
  if (full.size() > kMaxPathLength) return tooLong(std::move(full), "File path");
  return PathResult{std::move(full), {}};
}

std::string_view baseName(std::string_view path) {
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

PathResult reportName(std::string_view resolvedPath, std::string_view currentDir,
                      PathStyle style) {
  std::string name = joinDirectory(currentDir, baseName(resolvedPath), style);
  name += kReportSuffix;
  if (name.size() > kMaxPathLength) return tooLong(std::move(name), "Report name");
  return PathResult{std::move(name), {}};
}

}  // namespace omfsrc::paths
