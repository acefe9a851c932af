// Walking the complete JPEG images that a "JPEG" media's data value holds
// back to back, for media whose data has lost its frame index (files
// converted between revisions keep the images but not the index).
//
// Each image is followed from its SOI through its marker segments and its
// entropy-coded data to its EOI; bytes between images (a writer's padding)
// are passed over up to the next SOI.  The first image's frame header (SOF0
// to SOF3) gives the picture size.  Reads go through MediaValue in windows,
// so the walk holds one window and the list of image starts whatever the
// value's size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "omf/media_value.h"

namespace omfsrc {

// Most images a walk lists: over an hour of two-field video at 30 frames a
// second, and 8 MB of positions.
inline constexpr size_t kMaxWalkedJpegImages = size_t{1} << 20;

struct JpegImageWalk {
  std::vector<uint64_t> starts;  // the SOI of each complete image, in order
  uint64_t end = 0;              // one past the last image's EOI
  uint32_t width = 0, height = 0;  // the first image's SOF (0 when it has none)
  // Why the walk stopped before the value's end ("" when it reached it):
  // an image without its EOI, or kMaxWalkedJpegImages reached.
  std::string stoppedBecause;
};

// Walks `value`.  Never fails: a value that holds no complete image gives
// an empty list, with the reason in stoppedBecause when one began.
JpegImageWalk walkJpegImages(const MediaValue& value);

// The same walk over any bytes, read through `read` (offset, size, dst;
// false when they cannot be read) from a value of `length` bytes.
using JpegWalkRead = bool (*)(void* context, uint64_t offset, size_t size, uint8_t* dst);
JpegImageWalk walkJpegImages(uint64_t length, JpegWalkRead read, void* context);

}  // namespace omfsrc
