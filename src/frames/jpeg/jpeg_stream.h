// JPEG stream helpers for the media kinds that store JPEG data in pieces:
// finding where an image or a bare scan ends inside a frame, the sampling of
// an image, and the header a bare entropy-coded scan needs to become a
// complete baseline stream that libjpeg decodes.
//
// "JPEG" media store one complete image per field, two back to back in an
// index entry of two-field media.  "AJPG" and TIFF JPEG media store only the
// entropy-coded scan of each field (old-style TIFF JPEG): no SOI, tables, SOF
// or SOS; the tables come from the descriptor's value or the IFD, the frame
// header from the picture size, with Y 2h1v and Cb, Cr 1x1 (4:2:2) in one
// interleaved scan.  A scan ends with FF fill and an RST marker (FF D1), and
// a second field's scan may follow it in the same entry.
//
// Everything here is pure and reads only inside [data, data + size).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "omf/tiff_image.h"

namespace omfsrc {

struct JpegSampling {
  int components = 0;
  uint8_t h[3] = {};  // horizontal sampling factor of components 1..3
  uint8_t v[3] = {};
  uint32_t width = 0;
  uint32_t height = 0;

  // Y 2x2 with Cb, Cr 1x1.
  bool is420() const {
    return components == 3 && h[0] == 2 && v[0] == 2 && h[1] == 1 && v[1] == 1 && h[2] == 1 &&
           v[2] == 1;
  }
};

// Reads the frame header (SOF0..SOF2) of the image that starts at data[0].
// False when the data does not start with SOI or holds no frame header
// before its scan.
bool readJpegSampling(const uint8_t* data, size_t size, JpegSampling& sampling);

// One past the EOI of the complete image that starts at data[0] (SOI), found
// by walking its marker segments and its entropy-coded data; 0 when no EOI
// lies inside `size`.
size_t jpegImageEnd(const uint8_t* data, size_t size);

// Where a bare scan's entropy-coded data ends: the offset of the first marker
// (including the FF fill bytes before it), or `size` when the data holds
// none.  *next receives the offset just past that marker (where a following
// scan begins), or `size`.
size_t scanDataEnd(const uint8_t* data, size_t size, size_t* next);

// The code of the marker a bare scan's data ends at (`end`, as scanDataEnd
// gave it): a restart marker (D0..D7) or EOI (D9) end a scan; 0 when the
// bytes end before a marker's code (no end marker: not a scan at all).
uint8_t scanEndMarker(const uint8_t* data, size_t size, size_t end);
inline bool isScanEnd(uint8_t marker) { return (marker >= 0xD0 && marker <= 0xD7) || marker == 0xD9; }

// The DQT and DHT segments of a stored table value ("AJPG": SOI, then DQT
// and perhaps DHT segments), copied as they are.  False with the reason in
// `why` when the value does not begin with SOI, a segment runs past its end,
// or it holds no DQT.
bool tableSegmentsFromValue(const uint8_t* data, size_t size, std::vector<uint8_t>& segments,
                            std::string& why);

// A DQT segment with tables 0 and 1 and a DHT segment with DC 0, DC 1, AC 0
// and AC 1 from the IFD's tables (a missing chroma table repeats table 0's;
// with no Huffman tables at all, libjpeg supplies the standard ones).
std::vector<uint8_t> tableSegmentsFromTiff(const TiffImage& image);

// SOI, the table segments, SOF0 (8 bits, height x width; component 1 Y at
// 2h1v with table 0, components 2 and 3 at 1x1 with table 1) and SOS (one
// interleaved scan, Y on DC/AC tables 0, chroma on 1, spectral 0..63): the
// bytes a bare scan needs in front of it.  Followed by the scan and EOI, the
// whole decodes as a baseline 4:2:2 image.
std::vector<uint8_t> bareScanHeader(uint32_t width, uint32_t height,
                                    const std::vector<uint8_t>& tableSegments);

}  // namespace omfsrc
