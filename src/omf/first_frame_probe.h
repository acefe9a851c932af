// Whether a picture media's first frame can be located and begins as its
// codec requires, checked when the catalogue is built so that `media` lists
// as servable only what a request can serve:
//  - "JPEG": the frame index (or the walked one) places frame 1 inside the
//    data, where a JPEG image begins (SOI), and a second image follows for
//    separate fields;
//  - "AJPG" and TIFF JPEG: frame 1 holds a bare scan that ends with its end
//    marker (a restart marker or EOI), and a second one for two fields;
//  - TIFF RGB: frame 1's pixel bytes lie between the header and the IFD.
// Other kinds are not probed here.  Reads are bounded: one window of the
// data at a time, a scan's end looked for within kMaxProbedFrameBytes.
#pragma once

#include <cstdint>
#include <string>

#include "omf/media_descriptor.h"

namespace omfsrc {

inline constexpr uint64_t kMaxProbedFrameBytes = uint64_t{64} << 20;

// Most pixels one byte of coded JPEG data can stand for.  A baseline scan
// spends at least two bits on every 8x8 block of each component (a DC code
// and an end of block), so even a flat 4:2:0 picture with the shortest codes
// needs a byte per 170 pixels; the bound is three times that.  It keeps a
// frame of a few KB whose header (or IFD, or descriptor) claims 16384x16384
// from making the decoder allocate hundreds of megabytes of planes.
inline constexpr uint64_t kMaxPixelsPerCodedByte = 512;

// Whether `codedBytes` of JPEG data can hold a width x height picture.
inline bool codedBytesCanHold(uint64_t width, uint64_t height, uint64_t codedBytes) {
  return width * height <= codedBytes * kMaxPixelsPerCodedByte;
}

// "" when frame 1 is where it should be and begins as it should; otherwise
// the reason, in the data's terms ("frame 1 is not a JPEG image (it begins
// 00 01)").
std::string probeFirstFrame(const StoredMedia& media);

}  // namespace omfsrc
