// MediaValue: one media's data value as a byte source, whatever holds it: the
// OMF data value read through the toolkit, in either revision and under
// either stored type (DataValue, or VarLenBytes in revision-1 files), or a raw
// external file that is the whole value.  Every reader of a media's bytes
// (frames, stored frames, the MPEG-2 stream, sound) goes through one, so the
// data property is looked up in one place, media bytes are never swapped, and
// io::ByteSource's one short-read rule holds for all of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "omf/media_descriptor.h"
#include "platform/io/byte_source.h"

namespace omfsrc {

class MediaValue final : public io::ByteSource {
 public:
  // Finds the data property and its length.  Revision 1 names the property
  // instead of giving its id: the stored name gives the property and its
  // type in both revisions, and the id the walk found is kept when the name
  // is unknown.  The media's file must stay open while the value is used;
  // reads use its handles, so one thread at a time, like the file.
  explicit MediaValue(const StoredMedia& media);

  bool valid() const { return property_ != 0 || valueFile_ != nullptr; }
  uint64_t size() const override { return length_; }
  uint64_t length() const { return length_; }
  size_t read(uint64_t offset, void* dst, size_t n) override;

  // Where byte `offset` of the value lies in the OMF file; false for a raw
  // file's value or when the toolkit cannot say.
  bool filePosition(uint64_t offset, uint64_t* position) const;
  // True when the whole value is one contiguous range of the OMF file,
  // starting at *start.
  bool contiguous(uint64_t* start) const;

 private:
  omfHdl_t file_ = nullptr;
  omfObject_t object_ = nullptr;
  omfProperty_t property_ = 0;
  bool varLenBytes_ = false;
  uint64_t length_ = 0;
  std::shared_ptr<const io::RegularFile> valueFile_;  // a raw external file: read instead
};

}  // namespace omfsrc
