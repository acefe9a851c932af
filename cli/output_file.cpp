#include "output_file.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace omfsrc::cli {

OutputFile::~OutputFile() { discard(); }

bool OutputFile::create(const std::string& path, std::string& error) {
  discard();
  path_ = path;
  // A device or a FIFO (-o /dev/null, a named pipe) is written as it is:
  // renaming over it would replace the device with a regular file.
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) {
      error = path + ": cannot write: it is a directory";
      return false;
    }
    fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) {
      error = path + ": cannot open: " + std::strerror(errno);
      return false;
    }
    return true;
  }
  std::vector<char> name(path.begin(), path.end());
  const char kSuffix[] = ".XXXXXX";
  name.insert(name.end(), kSuffix, kSuffix + sizeof kSuffix);  // with the NUL
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) {
    error = path + ": cannot create: " + std::strerror(errno);
    return false;
  }
  temporary_.assign(name.data());
  // mkostemp makes the file 0600; an output file gets the usual 0666 less
  // the umask, as open(O_CREAT) would have given it.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd_, 0666 & ~mask);
  return true;
}

bool OutputFile::commit(std::string& error) {
  if (fd_ < 0) {
    error = "no output file is open";
    return false;
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    error = path_ + ": cannot write: " + std::strerror(errno);
    discard();
    return false;
  }
  if (temporary_.empty()) return true;  // written in place (a device or FIFO)
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
    error = path_ + ": cannot write: " + std::strerror(errno);
    discard();
    return false;
  }
  temporary_.clear();
  return true;
}

void OutputFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

}  // namespace omfsrc::cli
