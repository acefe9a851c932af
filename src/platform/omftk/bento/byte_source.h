// The one place where container bytes are read.  Every read names an absolute
// range and is checked against the source's size before any byte moves, so no
// caller can reach outside the file whatever the TOC claims.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/io/regular_file.h"

namespace omftk::bento {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t size() const = 0;
  // Reads exactly `length` bytes at `offset`.  False when the range leaves the
  // source or the underlying read fails; `buffer` is then unspecified.
  virtual bool read(uint64_t offset, void* buffer, size_t length) const = 0;

  // True when [offset, offset + length) lies inside the source.  Written as a
  // subtraction so that a huge offset or length cannot wrap around.
  bool contains(uint64_t offset, uint64_t length) const {
    uint64_t total = size();
    return offset <= total && length <= total - offset;
  }
};

// A file on disk.  Opening goes through omfsrc::io::RegularFile, so a path
// naming a FIFO, a directory or a device is refused at once instead of
// blocking or streaming, and the descriptor never leaks into a child process.
class FileByteSource final : public ByteSource {
 public:
  // Opens `path` read-only.  Null on failure, with the reason in words in
  // `error` ("no such file", "not a regular file", ...).
  static std::unique_ptr<FileByteSource> open(const char* path, std::string* error);

  uint64_t size() const override { return file_->size(); }
  bool read(uint64_t offset, void* buffer, size_t length) const override {
    return file_->read(offset, buffer, length);
  }

 private:
  explicit FileByteSource(std::unique_ptr<omfsrc::io::RegularFile> file) : file_(std::move(file)) {}
  std::unique_ptr<omfsrc::io::RegularFile> file_;  // never null
};

// Bytes owned by someone else (fuzzing, tests); they must outlive the source.
class MemoryByteSource final : public ByteSource {
 public:
  MemoryByteSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t size() const override { return size_; }
  bool read(uint64_t offset, void* buffer, size_t length) const override;

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace omftk::bento
