// ByteSource: the one way the library reads a media's bytes by offset, from
// whatever holds them (a data value inside an OMF file, omf/media_value.h; a
// raw file, or a range of one; a test's memory).  The sound sources, the
// MPEG-2 stream and the frame fetch all read through it.
//
// One short-read rule for every implementation: read() delivers fewer bytes
// than asked only past the end or when the underlying read fails, and says how
// many it delivered; what it did not deliver is left as it was (readZeroFilled
// clears it, for a frame that must not show an earlier frame's bytes).  Bytes
// come as stored: nothing is ever byte-swapped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/io/regular_file.h"

namespace omfsrc::io {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Bytes held; fixed for the life of the source.
  virtual uint64_t size() const = 0;
  // Copies up to `n` bytes at `offset` into `dst` and returns the count.
  virtual size_t read(uint64_t offset, void* dst, size_t n) = 0;

  // All of [offset, offset + n) or false (nothing promised in dst): the range
  // must lie inside the source, written as a subtraction so it cannot wrap.
  bool readExact(uint64_t offset, void* dst, size_t n) {
    return offset <= size() && n <= size() - offset && read(offset, dst, n) == n;
  }
  // read(), then zeroes what it did not deliver; returns the count delivered.
  size_t readZeroFilled(uint64_t offset, void* dst, size_t n) {
    size_t got = read(offset, dst, n);
    if (got > n) got = n;
    std::memset(static_cast<uint8_t*>(dst) + got, 0, n - got);
    return got;
  }
};

// A whole file (a raw media file that a locator names), shared with whoever
// else holds it.
class FileBytes final : public ByteSource {
 public:
  explicit FileBytes(std::shared_ptr<const RegularFile> file) : file_(std::move(file)) {}
  uint64_t size() const override { return file_->size(); }
  size_t read(uint64_t offset, void* dst, size_t n) override { return file_->readSome(offset, dst, n); }

 private:
  std::shared_ptr<const RegularFile> file_;
};

// The range [base, base + length) of an open file, which it does not own.
// Reads stop at the range's end and at the file's: a range that reaches past
// the file delivers what the file holds.
class FileRangeBytes final : public ByteSource {
 public:
  FileRangeBytes(const RegularFile* file, uint64_t base, uint64_t length)
      : file_(file), base_(base), length_(length) {}
  uint64_t size() const override { return length_; }
  size_t read(uint64_t offset, void* dst, size_t n) override {
    if (file_ == nullptr || offset >= length_) return 0;
    if (n > length_ - offset) n = static_cast<size_t>(length_ - offset);
    if (base_ > UINT64_MAX - offset) return 0;
    return file_->readSome(base_ + offset, dst, n);
  }

 private:
  const RegularFile* file_;
  uint64_t base_;
  uint64_t length_;
};

}  // namespace omfsrc::io
