/*
 * Gives byte access to one media's data value, either a raw file or an OMF property read through
 * the toolkit. The constructor settles the source, the stored type and the length once. read
 * clamps each request to that length and passes it in toolkit-sized pieces. filePosition and
 * contiguous map value offsets onto positions in the OMF file, which only the toolkit source can
 * answer.
 */
#include "omf/media_value.h"

#include <algorithm>
#include <limits>

namespace omfsrc {

MediaValue::MediaValue(const StoredMedia& m)
    : file_(m.file), object_(m.mediaData), valueFile_(m.valueFile) {
  // A raw file leaves property_ at 0, so filePosition and contiguous return false for it.
  if (valueFile_) {
    length_ = valueFile_->size();
    return;
  }
  if (file_ == nullptr || object_ == nullptr) return;
  omfType_t type = 0;
  // A lookup by name also yields the stored type; an empty name skips the lookup.
  property_ = m.dataPropertyName.empty()
                  ? 0
                  : findPropertyByName(file_, object_, m.dataPropertyName.c_str(), &type);
  if (property_ == 0) {
    property_ = m.dataProperty;
    // Revision 2 and the picture classes store the value as a DataValue;
    // other revision-1 media as VarLenBytes.
    type = m.fileRev == 2 || m.isPicture ? OMDataValue : OMVarLenBytes;
  }
  // With no property, the length stays 0 and valid() is false.
  if (property_ == 0) return;
  varLenBytes_ = type == OMVarLenBytes;
  const omfLength_t length = varLenBytes_ ? omfsLengthVarLenBytes(file_, object_, property_)
                                          : omfsLengthDataValue(file_, object_, property_);
  // A zero or negative toolkit length becomes 0, so every read returns 0.
  length_ = length > 0 ? static_cast<uint64_t>(length) : 0;
}

size_t MediaValue::read(uint64_t offset, void* dst, size_t n) {
  // Requests are clamped to the end: with length 100, offset 90 and n 50, only 10 bytes are read.
  if (offset >= length_) return 0;
  n = static_cast<size_t>(std::min<uint64_t>(n, length_ - offset));
  if (valueFile_) return valueFile_->readSome(offset, dst, n);
  if (property_ == 0) return 0;
  auto* out = static_cast<uint8_t*>(dst);
  size_t done = 0;
  // The toolkit counts in 32-bit sizes and signed positions: larger requests
  // go in pieces.  No datakind: media bytes come back as stored.
  while (done < n) {
    const uint64_t at = offset + done;
    // Offsets beyond the signed position range cannot be asked for; the bytes already read are
    // returned.
    if (at > static_cast<uint64_t>(std::numeric_limits<omfPosition_t>::max())) break;
    const auto position = static_cast<omfPosition_t>(at);
    // 3,000,000,000 bytes go as 2,147,483,647 and then 852,516,353.
    const size_t piece =
        std::min<size_t>(n - done, static_cast<size_t>(std::numeric_limits<omfInt32>::max()));
    size_t got = 0;
    omfErr_t status = 0;
    if (varLenBytes_) {
      omfInt32 count = 0;
      status = omfsReadVarLenBytes(file_, object_, property_, position,
                                   static_cast<omfInt32>(piece), out + done, &count);
      // A negative count is taken as nothing read.
      got = count > 0 ? static_cast<size_t>(count) : 0;
    } else {
      omfUInt32 count = 0;
      status = omfsReadDataValue(file_, object_, property_, nullptr, out + done, position,
                                 static_cast<omfUInt32>(piece), &count);
      got = count;
    }
    // End-of-data still keeps the bytes that came with it.
    if (status != OM_ERR_NONE && status != OM_ERR_END_OF_DATA) break;
    done += std::min(got, piece);
    // A short piece ends the read, so a result below n means the data ran out or the toolkit
    // stopped.
    if (got < piece) break;
  }
  return done;
}

bool MediaValue::filePosition(uint64_t offset, uint64_t* position) const {
  if (valueFile_ || property_ == 0 ||
      offset > static_cast<uint64_t>(std::numeric_limits<omfPosition_t>::max()))
    return false;
  omfPosition_t at = 0;
  // The type must be the one the value is stored under, as chosen by the constructor.
  if (OMGetPropertyFileOffset(file_, object_, property_, static_cast<omfPosition_t>(offset),
                              varLenBytes_ ? OMVarLenBytes : OMDataValue, &at) != OM_ERR_NONE ||
      at < 0)
    return false;
  *position = static_cast<uint64_t>(at);
  return true;
}

bool MediaValue::contiguous(uint64_t* start) const {
  uint64_t first = 0;
  uint64_t last = 0;
  // One contiguous range when its first and last bytes are length - 1 apart.
  if (length_ == 0 || !filePosition(0, &first) || !filePosition(length_ - 1, &last)) return false;
  // With length 1000 and a first byte at 4096, the last byte must lie at 5095.
  if (last < first || last - first != length_ - 1) return false;
  *start = first;
  return true;
}

}  // namespace omfsrc
