// The one way omfsrc opens a file it was given by path.  A frameserver is
// handed paths by scripts and users; a path that names a FIFO would block
// open() until a writer appears, a device could stream forever, and a
// descriptor without close-on-exec would leak into every process a host
// starts.  RegularFile refuses all of that up front and then reads with
// pread only, so one open file can serve several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace omfsrc::io {

// A read-only regular file read with pread; never buffered whole.
class RegularFile {
 public:
  // Opens `path` read-only with O_CLOEXEC.  Refuses anything that is not a
  // regular file (directory, FIFO, device, socket) without blocking: opened
  // with O_NONBLOCK, checked with fstat, then O_NONBLOCK cleared.  Null on failure
  // with a reason in words in *error when error is given ("no such file",
  // "permission denied", "is a directory", "not a regular file", ...).
  static std::unique_ptr<RegularFile> open(const std::string& path, std::string* error);
  ~RegularFile();
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  // The size fstat gave at open; reads never reach past it even if the file
  // grows later.
  uint64_t size() const;
  // True when [offset, offset+length) lies inside the file (written as a subtraction).
  bool contains(uint64_t offset, uint64_t length) const;
  // Reads exactly `length` bytes at `offset`; false when the range leaves the file or the read fails.
  bool read(uint64_t offset, void* buffer, size_t length) const;
  // Reads up to `length` bytes at `offset`, stopping at the end of the file; returns the count (0 past the end or on error).
  // When the file shrank since open, or a read fails part-way, the bytes already
  // delivered are counted and the rest of `buffer` is left as it was.
  size_t readSome(uint64_t offset, void* buffer, size_t length) const;

 private:
  RegularFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  // Reads up to `length` bytes at `offset` (already clamped to the file),
  // retrying short reads and EINTR; returns what pread delivered.
  size_t preadAll(uint64_t offset, void* buffer, size_t length) const;

  int fd_;         // owned; closed by the destructor
  uint64_t size_;  // from fstat at open
};

}  // namespace omfsrc::io
