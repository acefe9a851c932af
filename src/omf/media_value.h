// MediaValue: one media's data value read through the toolkit, in either
// revision and under either stored type (DataValue, or VarLenBytes in
// revision-1 files), or a raw external file that is the whole value, with
// every read kept inside the value's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "omf/media_descriptor.h"

namespace omfsrc {

class MediaValue {
 public:
  // Finds the data property (by its stored name when the media gives no id,
  // as revision 1 does) and its length.  The media's file must stay open.
  explicit MediaValue(const StoredMedia& media);

  bool valid() const { return property_ != 0 || valueFile_ != nullptr; }
  uint64_t length() const { return length_; }

  // Reads [offset, offset + size): false, with nothing promised in dst, when
  // the range does not lie inside the value or the toolkit delivers less.
  bool read(uint64_t offset, size_t size, uint8_t* dst) const;

 private:
  omfHdl_t file_ = nullptr;
  omfObject_t object_ = nullptr;
  omfProperty_t property_ = 0;
  bool varLenBytes_ = false;
  uint64_t length_ = 0;
  std::shared_ptr<const io::RegularFile> valueFile_;  // a raw external file: read instead
};

}  // namespace omfsrc
