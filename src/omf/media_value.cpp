#include "omf/media_value.h"

#include <limits>

namespace omfsrc {

MediaValue::MediaValue(const StoredMedia& m)
    : file_(m.file), object_(m.mediaData), valueFile_(m.valueFile) {
  if (valueFile_) {
    length_ = valueFile_->size();
    return;
  }
  if (file_ == nullptr || object_ == nullptr) return;
  omfType_t type = 0;
  // The stored name gives the property and its type in both revisions; the
  // id the walk found is kept when the name is unknown.
  property_ = m.dataPropertyName.empty()
                  ? 0
                  : findPropertyByName(file_, object_, m.dataPropertyName.c_str(), &type);
  if (property_ == 0) {
    property_ = m.dataProperty;
    type = m.fileRev == 2 || m.isPicture ? OMDataValue : OMVarLenBytes;
  }
  if (property_ == 0) return;
  varLenBytes_ = type == OMVarLenBytes;
  const omfLength_t length = varLenBytes_ ? omfsLengthVarLenBytes(file_, object_, property_)
                                          : omfsLengthDataValue(file_, object_, property_);
  length_ = length > 0 ? static_cast<uint64_t>(length) : 0;
}

bool MediaValue::read(uint64_t offset, size_t size, uint8_t* dst) const {
  if (valueFile_) return offset <= length_ && size <= length_ - offset && valueFile_->read(offset, dst, size);
  if (property_ == 0 || offset > length_ || size > length_ - offset) return false;
  if (size == 0) return true;
  // The toolkit counts in 32-bit sizes and signed positions.
  if (size > static_cast<size_t>(std::numeric_limits<omfInt32>::max()) ||
      offset > static_cast<uint64_t>(std::numeric_limits<omfPosition_t>::max()))
    return false;
  const auto position = static_cast<omfPosition_t>(offset);
  if (varLenBytes_) {
    omfInt32 got = 0;
    const omfErr_t status = omfsReadVarLenBytes(file_, object_, property_, position,
                                                static_cast<omfInt32>(size), dst, &got);
    return status == 0 && got >= 0 && static_cast<size_t>(got) == size;
  }
  omfUInt32 got = 0;
  const omfErr_t status = omfsReadDataValue(file_, object_, property_, nullptr, dst, position,
                                            static_cast<omfUInt32>(size), &got);
  return status == 0 && got == size;
}

}  // namespace omfsrc
