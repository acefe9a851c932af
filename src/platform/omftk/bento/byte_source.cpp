#include "platform/omftk/bento/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace omftk::bento {

std::unique_ptr<FileByteSource> FileByteSource::open(const char* path, std::string* error) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    if (error) *error = "not a regular file";
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<FileByteSource>(new FileByteSource(fd, static_cast<uint64_t>(st.st_size)));
}

FileByteSource::~FileByteSource() { ::close(fd_); }

bool FileByteSource::read(uint64_t offset, void* buffer, size_t length) const {
  if (!contains(offset, length)) return false;
  auto* out = static_cast<uint8_t*>(buffer);
  while (length > 0) {
    // pread takes an off_t; contains() above keeps offset below the file size,
    // which fits an off_t on every 64-bit-offset build.
    ssize_t got = ::pread(fd_, out, length, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return false;  // the file shrank under us
    out += got;
    offset += static_cast<uint64_t>(got);
    length -= static_cast<size_t>(got);
  }
  return true;
}

bool MemoryByteSource::read(uint64_t offset, void* buffer, size_t length) const {
  if (!contains(offset, length)) return false;
  if (length > 0) std::memcpy(buffer, data_ + offset, length);
  return true;
}

}  // namespace omftk::bento
