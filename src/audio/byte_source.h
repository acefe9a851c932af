// Where a sound stream's bytes come from.  A sound media's stream is a whole
// WAVE or AIFF-C file: inside an OMF file it is the media data's value, read
// by offset through the toolkit; kept outside, it is a raw file named by a
// locator.  The sound source reads both through this one interface, so it
// never needs the stream in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/io/regular_file.h"
#include "platform/omftk/toolkit/omf_toolkit.h"

namespace omfsrc::audio {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Bytes in the stream; fixed for the life of the source.
  virtual uint64_t size() const = 0;
  // Copies up to `n` bytes at `offset` into `dst` and returns the count:
  // short only past the end or when the underlying read fails.
  virtual size_t read(uint64_t offset, void* dst, size_t n) = 0;
};

// One property value of an OMF object (the media data's AudioData, or Data in
// revision 1), read with omfsReadDataValue.  The handles belong to the open
// toolkit file: the source must not outlive it, and is used by one thread at
// a time like the file.
class DataValueBytes final : public ByteSource {
 public:
  DataValueBytes(omfHdl_t file, omfObject_t object, omfProperty_t property);
  uint64_t size() const override { return size_; }
  size_t read(uint64_t offset, void* dst, size_t n) override;

 private:
  omfHdl_t file_;
  omfObject_t object_;
  omfProperty_t property_;
  uint64_t size_ = 0;
};

// A whole raw file (a WAVE or AIFF-C file that a locator names).
class FileBytes final : public ByteSource {
 public:
  explicit FileBytes(std::shared_ptr<const io::RegularFile> file) : file_(std::move(file)) {}
  uint64_t size() const override { return file_->size(); }
  size_t read(uint64_t offset, void* dst, size_t n) override { return file_->readSome(offset, dst, n); }

 private:
  std::shared_ptr<const io::RegularFile> file_;
};

}  // namespace omfsrc::audio
