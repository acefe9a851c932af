// Where each frame of an MPEG-2 elementary stream lies, and what must be fed
// to a decoder to get frame n back in display order.
//
// An MPEG-2 frame is not a fixed number of bytes: intra-only streams made at a
// constant rate (IMX, 250,000 bytes a frame at 50 Mb/s) come close, long-GOP
// streams vary from picture to picture, and in both the stream begins some way
// into the OMF file.  So frames are located by their start codes, never by
// n x a size guessed from one decode.
//
// Terms:
//  - stream offset: a byte position inside the media data (the elementary
//    stream), 0 = its first byte;
//  - unit: one coded frame (a frame picture, or the two field pictures of a
//    field pair) together with the sequence and GOP headers written in front of
//    it.  Units cover the stream back to back from the first sequence header
//    on; bytes before it (which no decoder can use) belong to none;
//  - reference: an I or P unit.  Decoders output a reference only when the
//    next reference (or the end of the stream) arrives, and a B unit at once:
//    that is the display order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/io/byte_source.h"

namespace omfsrc {

// The elementary stream is read through an io::ByteSource: a range of the
// OMF file (io::FileRangeBytes) or the media's data value (MediaValue).
using Mpeg2ByteSource = io::ByteSource;

// MPEG-2 picture_coding_type values.
enum Mpeg2PictureType : uint8_t {
  Mpeg2PictureI = 1,
  Mpeg2PictureP = 2,
  Mpeg2PictureB = 3,
};

struct Mpeg2Unit {
  uint64_t start = 0;  // stream offset of the unit's first byte (its headers included)
  uint64_t end = 0;    // one past its last byte: the next unit's start or the stream end
  uint32_t sequenceHeader = 0;   // index into Mpeg2StreamIndex::sequenceHeaders in force
  uint16_t temporalReference = 0;  // of the first (or only) picture
  uint8_t type = 0;                // picture_coding_type of the first picture
  uint8_t pictureCount = 0;        // 1 for a frame picture, 2 for a field pair
  bool startsWithSequenceHeader = false;
  bool hasSlices = false;  // false: a picture header with no picture data behind it

  bool isReference() const { return type != Mpeg2PictureB; }
};

// A sequence header with its extensions: what a decoder must see before the
// first picture it can decode.
struct Mpeg2ByteRange {
  uint64_t start = 0;
  uint64_t end = 0;
};

struct Mpeg2StreamIndex {
  std::vector<Mpeg2Unit> units;                   // coded order
  std::vector<Mpeg2ByteRange> sequenceHeaders;    // stream order
  std::vector<uint32_t> displayOrder;             // display number -> unit index

  size_t frameCount() const { return displayOrder.size(); }
};

// Scans the whole stream (or until maxUnits units are complete, 0 = no limit)
// for its units and derives the display order.  Reads through `source` in
// large blocks; never reads past source.size().  A stream without a sequence
// header gives an empty index.
Mpeg2StreamIndex scanMpeg2Stream(Mpeg2ByteSource& source, size_t maxUnits = 0);

// Fills displayOrder from units (coded order): B units are shown when
// decoded, each reference when the next reference arrives, the last
// reference at the end.
void deriveDisplayOrder(Mpeg2StreamIndex& index);

// What to feed a fresh decoder for one frame, and which of its output pictures
// is the frame.
struct Mpeg2DecodePlan {
  std::vector<Mpeg2ByteRange> ranges;  // fed in this order, then a sequence end code
  uint32_t targetOutput = 0;  // 0-based count of output pictures before the frame
  uint8_t expectedType = 0;
  int32_t expectedTemporalReference = -1;  // -1: not checked
  uint32_t firstUnit = 0;  // the unit decoding starts at (after any sequence header fed in front)
};

// Plan for display frame n (n < index.frameCount()): the references the frame
// depends on, from the I unit they start at (B units in between are left
// out: nothing refers to them), then the frame itself when it is a B unit,
// and the sequence header in force in front when the first unit fed has none.
Mpeg2DecodePlan planMpeg2Frame(const Mpeg2StreamIndex& index, uint32_t n);

// Parses the first unit(s) of a stream whose frames may all be intra-coded
// units of one constant size (IMX).  Returns that size when the stream begins
// with a sequence header, its first two units are single I frames each
// starting with a sequence header, and the length is a whole number of such
// units, no fewer than frameCount; else 0.
uint64_t detectConstantSpan(Mpeg2ByteSource& source, int64_t frameCount);

}  // namespace omfsrc
