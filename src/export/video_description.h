// What an exported video track says about its pictures: rate, field order,
// aspect, colour.  Derived from the media's descriptor (and, for copied
// MPEG-2, from the stream itself), in the terms a container stores.
#pragma once

#include <cstdint>
#include <string>

#include "frames/frame_source.h"
#include "omf/media_descriptor.h"

namespace omfsrc::exporting {

struct Rational {
  int64_t num = 0;
  int64_t den = 1;
  bool operator==(const Rational&) const = default;
};

enum class FieldOrder {
  Unknown,
  Progressive,
  TopFirst,     // the top field is shown first
  BottomFirst,  // the bottom field is shown first
};

struct VideoDescription {
  Rational frameRate;           // frames a second
  Rational sampleAspect{0, 1};  // 0/1: not known
  FieldOrder fieldOrder = FieldOrder::Unknown;
  bool fullRange = false;       // 0..255 rather than 16..235
  bool system525 = false;       // 525-line (NTSC) rate family: matrix SMPTE 170M, else BT.470 BG
};

// The rate people expect: a stored 2997/100, 2397/100 or 5994/100 (and any
// other rounding of an NTSC rate) becomes 30000/1001, 24000/1001 or
// 60000/1001; other rates are reduced.  {0, 1} when the rate is not positive.
Rational exportFrameRate(omfRational_t stored);

// Pixel aspect of a width x height picture whose whole shows at the display
// aspect `display` (ImageAspectRatio).  {0, 1} when either is unknown.
Rational sampleAspect(omfRational_t display, uint32_t width, uint32_t height);

// Field order of frames as a source serves them (decoded and interleaved):
// DV shows its bottom field first in both systems; two-field media put the
// first stored field where `fieldOrderOption` says (frame_source.h), and it
// is shown first; full frames follow their line map and system.
// MPEG-2 is read from its stream instead (the picture coding extension).
FieldOrder servedFieldOrder(const MediaDescriptor& d, CodecKind codecKind, int32_t fieldOrderOption);

// Everything above plus colour, for a source's media.
VideoDescription describeVideo(const MediaDescriptor& d, CodecKind codecKind,
                               int32_t fieldOrderOption);

// The picture whose aspect the descriptor states: both fields of two-field
// media at their display size.
uint32_t displayRows(const MediaDescriptor& d);

}  // namespace omfsrc::exporting
