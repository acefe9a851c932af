// Where a file mob's locator may lead: the media folders.
//
// A locator is a path written by whoever made the OMF file, and an OMF file
// is untrusted input: people open files they were sent, services open
// uploads.  A locator of /etc/passwd, ../../../secret or a link beside the
// file that points out of its folder must not make the tool serve that file's
// bytes as media.  So a locator is looked for only inside the media folders:
// the OMF file's folder, the folders the user names (--media-path,
// OMFSRC_MEDIA_PATH) and the current directory; by its path relative to them,
// or by its last component; every candidate's real path (links followed) must
// lie inside one of them.  The user can lift the rule for media kept at
// absolute paths (`--allow-any-locator`); the plug-ins never do.
//
// The rules live here, in one place, so that whoever opens external media
// (MediaFile) only opens the candidates it is given.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace omfsrc::paths {

struct MediaFolders {
  // Real paths (links resolved, no trailing separator) of the folders a
  // locator may name files in, in the order they are searched.
  std::vector<std::string> roots;
  bool anyLocator = false;  // a locator may name any file (`--allow-any-locator`)
};

// What a user gives beyond the OMF file's folder and the current directory.
struct MediaFolderOptions {
  std::vector<std::string> mediaPath;  // --media-path folders, in order
  bool anyLocator = false;
};

// The folders of OMFSRC_MEDIA_PATH (separated by ':'), empty ones dropped.
std::vector<std::string> mediaPathFromEnvironment();

// The media folders for the OMF file at `omfPath`: its folder, the option's
// folders, then OMFSRC_MEDIA_PATH's, then the current directory, each once.
// Folders that do not exist are left out.  The root folder "/" counts only
// when the user names it: an OMF file at the top of the file system, or a
// process whose current directory is "/", would otherwise let a locator name
// every file.
MediaFolders mediaFoldersFor(const std::string& omfPath, const MediaFolderOptions& options);

// One place a locator was looked for.
struct LocatorCandidate {
  std::string path;  // a file to open (inside the folders); empty when `why` refuses the locator
  std::string why;   // why nothing here is served: "no such file", or the refusal
};

// The files a locator may name, in the order to try them, with the places
// that gave nothing and why.  A `file://` URL is taken by its path; a
// Windows or Mac path (backslashes, a drive letter, colons) by its last
// component only; a relative POSIX path by its name relative to each folder,
// then by its last component; an absolute one as itself when it lies inside a
// folder, then by its last component.  A locator whose own name leaves the
// folders (absolute elsewhere, `..` above the folder, a link out of it) adds
// the refusal "locator NAME is outside the media folders"; with anyLocator
// it is tried as given instead.
std::vector<LocatorCandidate> locatorCandidates(std::string_view locator,
                                                const MediaFolders& folders);

// True when the real path `path` is `root` or lies below it (both without a
// trailing separator, as realpath gives them).
bool isInsideFolder(std::string_view path, std::string_view root);

}  // namespace omfsrc::paths
