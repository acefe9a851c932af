/*
 * Opens container files through RegularFile and copies bounds-checked ranges out of borrowed
 * memory for the byte sources.
 */
#include "platform/omftk/bento/byte_source.h"

#include <cstring>

namespace omftk::bento {

std::unique_ptr<FileByteSource> FileByteSource::open(const char* path, std::string* error) {
  // A null path becomes empty, which RegularFile::open refuses with "no such file".
  auto file = omfsrc::io::RegularFile::open(path ? path : "", error);
  if (!file) return nullptr;
  return std::unique_ptr<FileByteSource>(new FileByteSource(std::move(file)));
}

bool MemoryByteSource::read(uint64_t offset, void* buffer, size_t length) const {
  if (!contains(offset, length)) return false;
  if (length > 0) std::memcpy(buffer, data_ + offset, length);
  return true;
}

}  // namespace omftk::bento
