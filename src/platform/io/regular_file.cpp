#include "platform/io/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace omfsrc::io {
namespace {

// The words a user sees for the failures that a wrong path produces; anything
// rarer falls back to the C library's text.
std::string openFailure(int err) {
  switch (err) {
    case ENOENT: return "no such file";
    case EACCES:
    case EPERM: return "permission denied";
    case EISDIR: return "is a directory";
    case ENOTDIR: return "a part of the path is not a directory";
    case ELOOP: return "too many levels of symbolic links";
    case ENAMETOOLONG: return "file name too long";
    case EMFILE:
    case ENFILE: return "too many open files";
    case ENXIO:
    case ENODEV: return "not a regular file";
    default: return std::strerror(err);
  }
}

void setError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

}  // namespace

std::unique_ptr<RegularFile> RegularFile::open(const std::string& path, std::string* error) {
  if (path.empty()) {
    setError(error, "no such file");
    return nullptr;
  }
  // O_NONBLOCK makes opening a FIFO with no writer return at once instead of
  // waiting for one; O_NOCTTY keeps a terminal device from becoming ours.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    setError(error, openFailure(errno));
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    setError(error, openFailure(errno));
    ::close(fd);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode) || st.st_size < 0) {
    setError(error, S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file");
    ::close(fd);
    return nullptr;
  }
  // Regular files ignore O_NONBLOCK today, but clearing it means a read never
  // returns EAGAIN should a file system ever honour it.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    setError(error, std::strerror(errno));
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<RegularFile>(new RegularFile(fd, static_cast<uint64_t>(st.st_size)));
}

RegularFile::~RegularFile() { ::close(fd_); }

uint64_t RegularFile::size() const { return size_; }

bool RegularFile::contains(uint64_t offset, uint64_t length) const {
  return offset <= size_ && length <= size_ - offset;
}

size_t RegularFile::preadAll(uint64_t offset, void* buffer, size_t length) const {
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < length) {
    // pread takes an off_t and at most SSIZE_MAX bytes.  Callers keep offset +
    // length inside size_, which came from an off_t, so the cast cannot wrap.
    size_t chunk = std::min<size_t>(length - done, std::numeric_limits<ssize_t>::max());
    ssize_t got = ::pread(fd_, out + done, chunk, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (got == 0) break;  // the file shrank since open
    done += static_cast<size_t>(got);
  }
  return done;
}

bool RegularFile::read(uint64_t offset, void* buffer, size_t length) const {
  if (!contains(offset, length)) return false;
  return preadAll(offset, buffer, length) == length;
}

size_t RegularFile::readSome(uint64_t offset, void* buffer, size_t length) const {
  if (offset >= size_) return 0;
  size_t n = static_cast<size_t>(std::min<uint64_t>(length, size_ - offset));
  return preadAll(offset, buffer, n);
}

}  // namespace omfsrc::io
