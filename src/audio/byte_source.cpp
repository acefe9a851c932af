/*
 * Reads a property value of a toolkit object as a ByteSource. The size is fixed when the object is
 * built, and every read is clamped to it and split into pieces the toolkit's 32-bit sizes can
 * carry.
 */
#include "audio/byte_source.h"

#include <algorithm>
#include <limits>

namespace omfsrc::audio {

DataValueBytes::DataValueBytes(omfHdl_t file, omfObject_t object, omfProperty_t property)
    : file_(file), object_(object), property_(property) {
  const omfLength_t length = omfsLengthDataValue(file, object, property);
  // A zero or negative length from the toolkit leaves the value empty, so every read returns 0.
  size_ = length > 0 ? static_cast<uint64_t>(length) : 0;
}

size_t DataValueBytes::read(uint64_t offset, void* dst, size_t n) {
  if (offset >= size_) return 0;
  // Clamped to what remains: with size 100, offset 90 and n 50, only 10 bytes are asked for.
  n = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
  size_t done = 0;
  // The toolkit takes 32-bit sizes: larger requests go in pieces.
  while (done < n) {
    const auto piece = static_cast<omfUInt32>(
        std::min<size_t>(n - done, std::numeric_limits<omfUInt32>::max()));
    omfUInt32 got = 0;
    // No datakind: the samples come back as stored, never byte-swapped.
    const omfErr_t status =
        omfsReadDataValue(file_, object_, property_, nullptr, static_cast<uint8_t*>(dst) + done,
                          static_cast<omfPosition_t>(offset + done), piece, &got);
    done += std::min<size_t>(got, piece);
    // Stops at any error other than end of data, or at a short piece, so the count returned holds
    // only the bytes actually delivered.
    if ((status != OM_ERR_NONE && status != OM_ERR_END_OF_DATA) || got < piece) break;
  }
  return done;
}

}  // namespace omfsrc::audio
