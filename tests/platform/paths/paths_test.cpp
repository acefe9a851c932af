/*
 * Checks the path helpers against fixed tables of inputs and expected strings. resolvePath joins a
 * relative file name onto a working directory under a chosen PathStyle. reportName puts only a
 * resolved file's base name, with a suffix, into the working directory. Both refuse results longer
 * than 259 characters, and currentDirectory must return an absolute path. Each table row runs
 * under SCOPED_TRACE, so a failure names the row's input.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/paths/paths.h"

namespace omfsrc::paths {
namespace {

// Under Win32, a colon anywhere or a leading double separator keeps the name as given, but a
// single leading slash is joined like any relative name. The file is appended unchanged, so
// "/m/x.omf" keeps its own slashes after the backslash. A working directory that already ends in a
// separator gets no second one.
TEST(Paths, ResolveAgainstCurrentDirectory) {
  struct Case {
    PathStyle style;
    const char* file;
    const char* cwd;
    const char* want;
  };
  const Case cases[] = {
      {PathStyle::Win32, "x.omf", "C:\\s", "C:\\s\\x.omf"},
      {PathStyle::Win32, "x.omf", "C:\\", "C:\\x.omf"},  // no doubled backslash
      {PathStyle::Win32, "D:x.omf", "C:\\s", "D:x.omf"},  // a colon anywhere: absolute
      {PathStyle::Win32, "\\\\server\\share\\x.omf", "C:\\s", "\\\\server\\share\\x.omf"},
      {PathStyle::Win32, "//server/share/x.omf", "C:\\s", "//server/share/x.omf"},
      {PathStyle::Win32, "/m/x.omf", "C:\\s", "C:\\s\\/m/x.omf"},  // Win32: one slash is relative
      {PathStyle::Win32, "sub\\x.omf", "C:\\s\\", "C:\\s\\sub\\x.omf"},
      {PathStyle::Posix, "/media/x.omf", "/home/u", "/media/x.omf"},
      {PathStyle::Posix, "x.omf", "/home/u", "/home/u/x.omf"},
      {PathStyle::Posix, "x.omf", "/", "/x.omf"},
      {PathStyle::Posix, "../a/x.omf", "/home/u/", "/home/u/../a/x.omf"},
      {PathStyle::Posix, "//net/x.omf", "/home/u", "//net/x.omf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const PathResult r = resolvePath(c.file, c.cwd, c.style);
    // ASSERT rather than EXPECT, so that a refused row prints its error and skips comparing an
    // empty path.
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.path, c.want);
  }
}

TEST(Paths, ReportNameUsesOnlyTheBaseNameInTheCurrentDirectory) {
  struct Case {
    PathStyle style;
    const char* resolved;
    const char* cwd;
    const char* want;
  };
  // The base name starts after the last separator of either kind, under both styles, and
  // "_avs_Info.txt" is appended. In the Posix row "/media/omf/a\\b.omf", that leaves "b.omf".
  const Case cases[] = {
      {PathStyle::Win32, "C:\\work\\clip.omf", "C:\\scripts", "C:\\scripts\\clip.omf_avs_Info.txt"},
      {PathStyle::Win32, "C:/a/c.omf", "C:\\s\\", "C:\\s\\c.omf_avs_Info.txt"},
      // A forward slash after the last backslash still separates: the report
      // must not land in a subdirectory (or, with "..", outside the directory).
      {PathStyle::Win32, "C:\\a\\b/c.omf", "C:\\s", "C:\\s\\c.omf_avs_Info.txt"},
      {PathStyle::Win32, "C:\\a\\../../evil.omf", "C:\\s", "C:\\s\\evil.omf_avs_Info.txt"},
      {PathStyle::Win32, "clip.omf", "C:\\s", "C:\\s\\clip.omf_avs_Info.txt"},
      {PathStyle::Posix, "/media/omf/clip.omf", "/home/u", "/home/u/clip.omf_avs_Info.txt"},
      {PathStyle::Posix, "/media/omf/a\\b.omf", "/home/u/", "/home/u/b.omf_avs_Info.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resolved);
    const PathResult r = reportName(c.resolved, c.cwd, c.style);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.path, c.want);
  }
}

TEST(Paths, NamesBeyond259CharactersAreRefused) {
  // The directory is 251 characters long: "/" and 250 letters. With "/abc.omf" the result is 259
  // characters and is accepted, while "/abcd.omf" makes 260 and is refused. The name with a colon
  // is 261 characters, too long even before any join.
  const std::string dir = "/" + std::string(250, 'd');
  // 251 + "/" + 7 = 259: fits exactly.
  EXPECT_TRUE(resolvePath("abc.omf", dir, PathStyle::Posix).ok());
  const PathResult over = resolvePath("abcd.omf", dir, PathStyle::Posix);
  EXPECT_FALSE(over.ok());
  EXPECT_NE(over.error.find("longer than 259"), std::string::npos);
  EXPECT_FALSE(resolvePath(std::string(260, 'a') + ":", "/", PathStyle::Posix).ok());

  // The report adds a 13-character suffix to a name that was itself valid.
  EXPECT_FALSE(reportName("/m/abc.omf", dir, PathStyle::Posix).ok());
  // The suffix "_avs_Info.txt" is 13 characters. Above, 251 + 1 + 7 + 13 = 272 is refused. Here
  // 240 + 1 + 5 + 13 = 259 fits exactly.
  EXPECT_TRUE(reportName("/m/a.omf", std::string(240, 'd'), PathStyle::Posix).ok());
}

// Only checks that the live process directory is reported, and is absolute for isAbsolute. The
// value itself depends on where the test runs.
TEST(Paths, CurrentDirectoryIsAbsolute) {
  const auto cwd = currentDirectory();
  ASSERT_TRUE(cwd.has_value());
  EXPECT_TRUE(isAbsolute(*cwd));
}

}  // namespace
}  // namespace omfsrc::paths
