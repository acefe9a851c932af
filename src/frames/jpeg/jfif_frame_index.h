// JFIF frame index: where each frame of two-field JPEG media starts and ends in
// the media data, and where its second field begins.
//
// The index is a run of frameCount + 1 unsigned 32-bit positions, always
// little-endian (the writer's habit, whatever the OMF file's byte order),
// relative to the start of the image data: entry i is frame i's start, entry
// i + 1 its end.  Each JPEG field carries its own byte size, big-endian, at
// bytes 12..15 (inside the AVI1 APP0 segment), which gives the second field.
//
// Everything here is pure and bounds-checked; the reader glue that uses the
// frame source lives in jfif_frame.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/io/regular_file.h"
#include "platform/omftk/toolkit/omf_toolkit.h"


namespace omfsrc {

// One JFIF frame's positions inside the media data property.
struct FrameIndexEntry {
  uint32_t frameStart = 0;
  uint32_t secondFieldStart = 0;
  uint32_t frameEnd = 0;
};

// Bytes between the start of the media data and frame 0's first field in media
// that carries a preamble: there the first field's size lies at 512 + 12.
inline constexpr uint32_t kJfifPreambleSize = 512;
// The field size sits at bytes 12..15 of a field: FF D8, FF E0, length (2),
// "AVI1", polarity, reserved, then the size.
inline constexpr uint32_t kJfifFieldSizeOffset = 12;

// Decodes frameCount + 1 positions from `data` into `entries` (replacing their
// content).  Positions are little-endian, the writers' habit whatever the OMF
// file's byte order.  Only when that reading is not an index at all (positions
// running backwards, or past `dataLength`, the media data's length, when it is
// not 0) while a big-endian reading is one, are they taken big-endian: toolkits
// that write the index in a big-endian file's own order exist, and reading them
// little-endian would lose every frame.  Fails, leaving `entries` empty and the
// reason in `why`, when frameCount is negative or `size` cannot hold every
// position; the count is checked against the bytes before anything is allocated.
bool parseFrameIndex(const uint8_t* data, size_t size, int64_t frameCount,
                     std::vector<FrameIndexEntry>& entries, std::string& why,
                     uint64_t dataLength = 0);

// Reads the index that starts at byte `indexOffset` of `file`: exactly the
// 4 x (frameCount + 1) bytes it needs, after checking that the file holds them.
bool readFrameIndex(const io::RegularFile& file, int64_t indexOffset, int64_t frameCount,
                    std::vector<FrameIndexEntry>& entries, std::string& why,
                    uint64_t dataLength = 0);

// Where frame 0's first field begins when the frame was read from offset 0 of
// the media data: 0 when the data begins with a JPEG start-of-image (no
// preamble, as independent writers store it), otherwise kJfifPreambleSize.
// Frames read from anywhere else begin with their field: 0.
uint32_t firstFieldOffset(const uint8_t* frame, size_t frameSize, uint64_t readOffset);

// The second field's position, in the index's terms, for a frame whose bytes
// were read from `readOffset` into `frame`.  With one image per frame it is the
// first field's position.  A field size that the buffer cannot hold counts as 0;
// the result saturates at UINT32_MAX.  The regions below reject any position
// that does not fall inside the frame.
uint32_t secondFieldStart(const uint8_t* frame, size_t frameSize, uint64_t readOffset,
                          int32_t frameLayout);

// Byte ranges of a frame's JPEG images inside the read buffer (which begins at
// the frame's first byte and holds `bufferSize` bytes).
struct JfifFieldRegions {
  size_t firstOffset = 0;
  size_t firstLength = 0;
  size_t secondOffset = 0;  // second image: frameLayout 2 only
  size_t secondLength = 0;
  bool twoImages = false;
};

// Cuts the buffer for frame entry `e`.  Fails with the reason in `why` when an
// image would begin or end outside the frame or outside the buffer, or the
// index entry runs backwards.
bool jfifFieldRegions(const FrameIndexEntry& e, int32_t frameLayout, const uint8_t* buffer,
                      size_t bufferSize, JfifFieldRegions& regions, std::string& why);

}  // namespace omfsrc
