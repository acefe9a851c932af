// Where a locator may lead: a folder of media beside an OMF file, a folder
// outside it holding a "secret", and links between them.  Every locator that
// names a file inside the folders finds it (by its own name, or by its last
// component for foreign paths and URLs); every one that leaves them is
// refused with the reason, unless any locator is allowed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/paths/media_folders.h"

namespace omfsrc::paths {
namespace {

namespace fs = std::filesystem;

class MediaFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/omfsrc_media_folders_XXXXXX";
    top_ = fs::canonical(mkdtemp(pattern));
    fs::create_directories(media() / "sub");
    fs::create_directories(top_ / "outside");
    fs::create_directories(top_ / "extra");
    for (const fs::path& p : {media() / "take.wav", media() / "sub" / "deep.wav",
                              media() / "My Song.wav", top_ / "outside" / "secret",
                              top_ / "extra" / "more.wav"})
      std::ofstream(p) << "x";
    fs::create_symlink(top_ / "outside" / "secret", media() / "link_out");
    fs::create_symlink(top_ / "outside", media() / "dir_out");
    fs::create_symlink(media() / "take.wav", media() / "link_in");
  }
  void TearDown() override { fs::remove_all(top_); }

  fs::path media() const { return top_ / "media"; }
  MediaFolders folders(bool any = false, std::vector<std::string> extra = {}) const {
    return mediaFoldersFor((media() / "clip.omf").string(), {std::move(extra), any});
  }

  fs::path top_;
};

// The first candidate that is a file, or "" when there is none.
std::string found(const std::vector<LocatorCandidate>& candidates) {
  for (const LocatorCandidate& c : candidates)
    if (!c.path.empty()) return c.path;
  return {};
}

bool says(const std::vector<LocatorCandidate>& candidates, const std::string& why) {
  for (const LocatorCandidate& c : candidates)
    if (c.why.find(why) != std::string::npos) return true;
  return false;
}

TEST_F(MediaFoldersTest, LocatorsFindFilesInsideTheFoldersAndNothingOutside) {
  const std::string m = media().string(), secret = (top_ / "outside" / "secret").string();
  struct Case {
    std::string locator;
    std::string found;    // the real path served; "" when nothing is
    std::string refusal;  // part of a reason that must be given; "" when none is checked
  };
  const Case cases[] = {
      {"take.wav", m + "/take.wav", ""},
      {"sub/deep.wav", m + "/sub/deep.wav", ""},
      {"./sub/../take.wav", m + "/take.wav", ""},
      {m + "/sub/deep.wav", m + "/sub/deep.wav", ""},  // absolute, inside
      {"link_in", m + "/take.wav", ""},               // a link that stays inside
      {"C:\\Audio Files\\take.wav", m + "/take.wav", ""},
      {"Macintosh HD:Audio:take.wav", m + "/take.wav", ""},
      {"file:///Volumes/Disk/Session/take.wav", m + "/take.wav", ""},
      {"file://host/Session/My%20Song.wav", m + "/My Song.wav", ""},
      {"/elsewhere/take.wav", m + "/take.wav", ""},  // by its last component
      {"/elsewhere/sub/deep.wav", "", "locator /elsewhere/sub/deep.wav is outside the media folders"},
      {secret, "", "locator " + secret + " is outside the media folders"},
      {"/etc/passwd", "", "locator /etc/passwd is outside the media folders"},
      {"../outside/secret", "", "locator ../outside/secret is outside the media folders"},
      {"../../../../../../../../etc/passwd", "", "is outside the media folders"},
      {"link_out", "", "locator link_out is outside the media folders"},
      {"dir_out/secret", "", "locator dir_out/secret is outside the media folders"},
      {"C:\\x\\link_out", "", "link_out: a link out of the media folders"},
      {"gone.wav", "", "gone.wav: no such file"},
      {"C:\\..", "", ""},
  };
  const MediaFolders confined = folders();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locator);
    const std::vector<LocatorCandidate> candidates = locatorCandidates(c.locator, confined);
    EXPECT_EQ(found(candidates), c.found);
    if (!c.refusal.empty()) {
      EXPECT_TRUE(says(candidates, c.refusal));
    }
    for (const LocatorCandidate& k : candidates) EXPECT_NE(k.path, secret);
  }
}

TEST_F(MediaFoldersTest, MediaPathFoldersAndAnyLocator) {
  const std::string extra = (top_ / "extra").string(), secret = (top_ / "outside" / "secret").string();
  // --media-path and OMFSRC_MEDIA_PATH add folders, searched the same way.
  EXPECT_EQ(found(locatorCandidates("more.wav", folders())), "");
  EXPECT_EQ(found(locatorCandidates("D:\\x\\more.wav", folders(false, {extra}))), extra + "/more.wav");
  ASSERT_EQ(::setenv("OMFSRC_MEDIA_PATH", (":" + extra + ":/nonexistent").c_str(), 1), 0);
  const MediaFolders fromEnvironment = folders();
  ::unsetenv("OMFSRC_MEDIA_PATH");
  EXPECT_EQ(found(locatorCandidates("more.wav", fromEnvironment)), extra + "/more.wav");
  EXPECT_EQ(found(locatorCandidates("../extra/more.wav", fromEnvironment)), extra + "/more.wav")
      << "by its last component, inside the folders";

  // Any locator: the absolute path and the link out are served as they are.
  EXPECT_EQ(found(locatorCandidates(secret, folders(true))), secret);
  EXPECT_EQ(found(locatorCandidates("link_out", folders(true))), secret);
}

TEST(MediaFolders, TheRootFolderCountsOnlyWhenNamed) {
  const MediaFolders implicit = mediaFoldersFor("/clip.omf", {});
  for (const std::string& root : implicit.roots) EXPECT_NE(root, "/");
  const MediaFolders named = mediaFoldersFor("/clip.omf", {{"/"}, false});
  EXPECT_EQ(named.roots.front(), "/");
  EXPECT_TRUE(isInsideFolder("/a/b", "/a"));
  EXPECT_FALSE(isInsideFolder("/ab", "/a"));
  EXPECT_TRUE(isInsideFolder("/x", "/"));
}

}  // namespace
}  // namespace omfsrc::paths
