// TiffImage: what the TIFF file inside a TIFF media's data value says about
// its frames.  The data value is a complete TIFF file written by the media's
// writer: an 8-byte header, the frames from value offset 8, then one IFD and
// its side arrays after all frames.
//
// The IFD is read in the header's byte order ("II" or "MM") through a bounded
// reader: every offset and count from the file is checked against the value's
// length before anything is read or allocated.  The catalogue uses the picture
// size and compression; the frame source also uses the frame offsets and the
// JPEG tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "omf/media_descriptor.h"

namespace omfsrc {

// Private tags of TIFF media (the writer's own numbers).
inline constexpr uint16_t kTiffTagFrameOffsets = 34432;  // LONG[frames + 1], from value offset 8
inline constexpr uint16_t kTiffTagFrameLayout = 34434;   // 1 full frame, 2 odd field, 4 two fields
inline constexpr uint16_t kTiffTagFrameRate = 34435;
inline constexpr uint16_t kTiffTagQTables16 = 34436;

// Most IFD entries read; the writer's IFDs have about 20.
inline constexpr uint32_t kMaxTiffIfdEntries = 1024;

struct TiffImage {
  bool bigEndian = false;
  uint64_t valueLength = 0;  // bytes of the data value
  uint32_t width = 0;        // 256
  uint32_t height = 0;       // 257: one field's lines when two fields make a frame
  uint32_t bitsPerSample[3] = {8, 8, 8};  // 258 (the writer's only value)
  uint32_t samplesPerPixel = 3;           // 277
  uint32_t compression = 1;               // 259: 1 none, 6 (or 7) JPEG
  uint32_t photometric = 0;               // 262: 2 RGB, 6 YCbCr
  uint32_t stripOffset = 8;               // 273, first strip: where frame bytes begin
  uint32_t ifdOffset = 0;                 // the header's: the IFD follows every frame
  uint32_t frameLayout = 1;               // 34434
  // 34432: frame n's scan is [8 + offsets[n], 8 + offsets[n + 1]), each
  // entry masked with 0x7FFFFFFF (the top bit is a writer's flag, not an offset).
  std::vector<uint32_t> frameOffsets;
  // 519 / 520 / 521: table 0 for Y, table 1 for Cb and Cr.  Q: 64 bytes in
  // zig-zag order, as DQT stores them; DC / AC: 16 counts and the symbols, as
  // DHT stores them.  Empty when the IFD has no such table.
  std::array<std::vector<uint8_t>, 2> qTables, dcTables, acTables;

  bool isJpeg() const { return compression == 6 || compression == 7; }
  // Tag 34434 = 4: each frame holds two fields of `height` lines.
  uint32_t fieldsPerFrame() const { return frameLayout == 4 ? 2 : 1; }
};

// Reads `size` bytes at `offset` of the data value into dst; false when they
// cannot all be read.  Offsets passed are always inside the value.
using TiffValueRead = std::function<bool(uint64_t offset, size_t size, uint8_t* dst)>;

// Reads the header and the first IFD of a data value of `valueLength` bytes.
// False with the reason in `why` (byte offsets included) when the header is
// not TIFF, the IFD or an array it points at lies outside the value, or a
// table is malformed.
bool readTiffImage(uint64_t valueLength, const TiffValueRead& read, TiffImage& image,
                   std::string& why);

// The same for a TIFF media's data value read through the toolkit.
bool readTiffMedia(const StoredMedia& media, TiffImage& image, std::string& why);

}  // namespace omfsrc
