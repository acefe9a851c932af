/*
 * Implements TemporaryOutput. create either opens the stream at the final name or makes a uniquely
 * named ".part" file beside it; the caller writes through fd(), then commit closes the file and
 * renames it into place. discard runs on every failed step and in the destructor: it closes the
 * descriptor and unlinks any temporary file. Standard output is never closed.
 */
#include "export/temporary_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace omfsrc::exporting {

TemporaryOutput::~TemporaryOutput() { discard(); }

// A path that does not exist fails stat, so a new ordinary file goes through a temporary name.
bool TemporaryOutput::streamed(const std::string& path) {
  struct stat st {};
  return path == "-" ||
         (::stat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)));
}

void TemporaryOutput::discard() {
  // Standard output belongs to the process, so only descriptors opened here are closed.
  if (fd_ >= 0 && fd_ != STDOUT_FILENO) ::close(fd_);
  fd_ = -1;
  if (!temporaryPath_.empty()) ::unlink(temporaryPath_.c_str());
  temporaryPath_.clear();
}

mode_t currentUmask() {
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    // Stops at the first line that parses as "Umask:" with an octal value; only the permission
    // bits are kept.
    while (!found && std::fgets(line, sizeof line, status) != nullptr)
      found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(status);
    if (found) return static_cast<mode_t>(mask & 0777);
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

bool TemporaryOutput::create(const std::string& finalPath, std::string& why) {
  // A second create drops any earlier temporary file first.
  discard();
  finalPath_ = finalPath;
  direct_ = streamed(finalPath);
  if (finalPath == "-") {
    fd_ = STDOUT_FILENO;
    return true;
  }
  if (direct_) {
    // A FIFO blocks here until its reader opens it, as any writer does.
    fd_ = ::open(finalPath.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) {
      why = std::string("cannot open the output: ") + std::strerror(errno);
      return false;
    }
    return true;
  }
  const size_t slash = finalPath.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : finalPath.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
  if (name.empty()) {
    why = "the output names a folder, not a file";
    return false;
  }
  static constexpr char kSuffix[] = ".part";
  // For example, "out/clip.mkv" gives "out/.clip.mkv.XXXXXX.part". The suffix length passed below
  // keeps mkostemps from touching ".part".
  std::string pattern = folder + "." + name + ".XXXXXX" + kSuffix;
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = ::mkostemps(buffer.data(), static_cast<int>(sizeof kSuffix - 1), O_CLOEXEC);
  if (fd < 0) {
    why = "cannot create a file in " + (folder.empty() ? std::string("the current folder") : folder) +
          ": " + std::strerror(errno);
    return false;
  }
  fd_ = fd;
  temporaryPath_.assign(buffer.data());
  // mkstemp makes the file 0600; the finished file gets what a plain create
  // would have given it.
  const mode_t mask = currentUmask();
  if (::fchmod(fd_, 0666 & ~mask) != 0) {
    why = std::string("cannot set the output's permissions: ") + std::strerror(errno);
    discard();
    return false;
  }
  return true;
}

bool TemporaryOutput::commit(std::string& why) {
  if (fd_ < 0) {
    why = "no output file is open";
    return false;
  }
  const int fd = fd_;
  // fd_ is cleared before close, so a failing close is not followed by a second close in discard,
  // which still unlinks the temporary file.
  fd_ = -1;
  if (fd == STDOUT_FILENO) return true;
  if (::close(fd) != 0) {
    why = std::string("cannot finish writing the output: ") + std::strerror(errno);
    discard();
    return false;
  }
  if (direct_) return true;
  if (::rename(temporaryPath_.c_str(), finalPath_.c_str()) != 0) {
    why = "cannot rename " + temporaryPath_ + " to " + finalPath_ + ": " + std::strerror(errno);
    discard();
    return false;
  }
  // With the name cleared, the destructor's discard unlinks nothing after a successful rename.
  temporaryPath_.clear();
  return true;
}

}  // namespace omfsrc::exporting
