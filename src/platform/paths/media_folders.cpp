#include "platform/paths/media_folders.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/paths/paths.h"

namespace omfsrc::paths {
namespace {

// The path with every link, `.` and `..` resolved, or nothing (errno says why).
std::optional<std::string> realPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

std::string reasonOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return "no such file";
    case EACCES:
      return "permission denied";
    case ELOOP:
      return "too many levels of links";
    case ENAMETOOLONG:
      return "name too long";
    default:
      return std::strerror(error);
  }
}

std::string join(const std::string& root, std::string_view name) {
  std::string out = root;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// `name`'s components with `.` and `..` applied; nothing when a `..` climbs
// above the start.  The leading '/' of an absolute name is kept.
std::optional<std::string> normalised(std::string_view name) {
  std::vector<std::string_view> parts;
  size_t at = 0;
  while (at <= name.size()) {
    size_t end = name.find('/', at);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(at, end - at);
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string out = name.starts_with('/') ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

bool insideAny(std::string_view path, const MediaFolders& folders) {
  for (const std::string& root : folders.roots)
    if (isInsideFolder(path, root)) return true;
  return false;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A URL's path with its %XX escapes decoded ("%20" is a space).  A decoded
// NUL or '/' would change which file is named: such an escape stays as it is.
std::string percentDecoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
      const int c = hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
      if (c > 0 && c != '/') {
        out += static_cast<char>(c);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// Collects the candidates, each real path once.
class Lookup {
 public:
  Lookup(std::string_view locator, const MediaFolders& folders)
      : locator_(locator), folders_(folders) {}

  // `path` as a candidate when its real path lies inside the folders (or any
  // file may be named); otherwise the reason.
  void tryPath(const std::string& path, bool ownName) {
    const std::optional<std::string> real = realPath(path);
    if (!real) {
      add({}, path + ": " + reasonOf(errno));
      return;
    }
    if (folders_.anyLocator || insideAny(*real, folders_)) {
      for (const LocatorCandidate& c : out_)
        if (c.path == *real) return;
      out_.push_back({*real, {}});
      return;
    }
    if (ownName) refuse();
    else add({}, path + ": a link out of the media folders");
  }

  void refuse() {
    if (refused_) return;
    refused_ = true;
    add({}, "locator " + locator_ + " is outside the media folders");
  }

  std::vector<LocatorCandidate> take() { return std::move(out_); }

 private:
  void add(std::string path, std::string why) { out_.push_back({std::move(path), std::move(why)}); }

  std::string locator_;
  const MediaFolders& folders_;
  std::vector<LocatorCandidate> out_;
  bool refused_ = false;
};

}  // namespace

bool isInsideFolder(std::string_view path, std::string_view root) {
  if (root.empty() || !path.starts_with(root)) return false;
  return path.size() == root.size() || root == "/" || path[root.size()] == '/';
}

std::vector<std::string> mediaPathFromEnvironment() {
  std::vector<std::string> out;
  const char* value = std::getenv("OMFSRC_MEDIA_PATH");
  if (value == nullptr) return out;
  std::string_view rest(value);
  while (!rest.empty()) {
    const size_t cut = rest.find(':');
    const std::string_view folder = rest.substr(0, cut);
    if (!folder.empty()) out.emplace_back(folder);
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return out;
}

MediaFolders mediaFoldersFor(const std::string& omfPath, const MediaFolderOptions& options) {
  MediaFolders folders;
  folders.anyLocator = options.anyLocator;
  auto add = [&](const std::string& folder, bool implicit) {
    const std::optional<std::string> real = realPath(folder.empty() ? "." : folder);
    if (!real || (implicit && *real == "/")) return;
    for (const std::string& root : folders.roots)
      if (root == *real) return;
    folders.roots.push_back(*real);
  };
  const size_t slash = omfPath.rfind('/');
  add(slash == std::string::npos ? "." : slash == 0 ? "/" : omfPath.substr(0, slash), true);
  for (const std::string& folder : options.mediaPath) add(folder, false);
  for (const std::string& folder : mediaPathFromEnvironment()) add(folder, false);
  if (const std::optional<std::string> cwd = currentDirectory()) add(*cwd, true);
  return folders;
}

std::vector<LocatorCandidate> locatorCandidates(std::string_view locator,
                                                const MediaFolders& folders) {
  Lookup lookup(locator, folders);
  if (locator.empty()) return lookup.take();

  // What the locator names, and how: a URL's path, a foreign path's last
  // component only, or a POSIX path.
  std::string name(locator);
  bool url = false;
  if (startsWithNoCase(locator, "file:")) {
    url = true;
    std::string_view rest = locator.substr(5);
    if (rest.starts_with("//")) {
      // file://host/path: the host means nothing here.
      rest.remove_prefix(2);
      const size_t slash = rest.find('/');
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    name = percentDecoded(rest);
  }
  const bool foreign = !url && (name.find('\\') != std::string::npos ||
                                (name.find(':') != std::string::npos && name[0] != '/'));
  const size_t cut = name.find_last_of(foreign ? "\\/:" : "/");
  std::string last = cut == std::string::npos ? name : name.substr(cut + 1);
  if (last == "." || last == "..") last.clear();

  if (!foreign && !name.empty()) {
    if (name[0] == '/') {
      const std::optional<std::string> lexical = normalised(name);
      if (folders.anyLocator || (lexical && insideAny(*lexical, folders))) {
        lookup.tryPath(name, true);
      } else if (const std::optional<std::string> real = realPath(name);
                 real && insideAny(*real, folders)) {
        lookup.tryPath(name, true);
      } else if (!url) {
        // A URL's folders are the writer's own machine's: only its last
        // component means anything here, so it is no refusal.
        lookup.refuse();
      }
    } else if (!folders.anyLocator && !normalised(name)) {
      lookup.refuse();  // `..` above the folder
    } else {
      for (const std::string& root : folders.roots) lookup.tryPath(join(root, name), true);
    }
  }
  // By the last component, where that is another name than the one tried.
  if (!last.empty() && (foreign || url || last != name))
    for (const std::string& root : folders.roots) lookup.tryPath(join(root, last), false);
  return lookup.take();
}

}  // namespace omfsrc::paths
