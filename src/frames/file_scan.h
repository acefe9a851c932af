// Finding the first frame of a file whose media index is inconsistent, by
// looking for a codec's signature in the first 2 MiB of the OMF file itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "omf/codec_table.h"
#include "platform/io/regular_file.h"

namespace omfsrc {

// How much of the file the scan looks at.
inline constexpr uint32_t kScanBytes = 0x200000;  // 2 MiB

// Searches data[start, end) for a `length`-byte big-endian `pattern` (length
// 1..4; the file scan always uses 4).  Returns the position just after the
// first match, or 0 when there is none.  A match whose last byte is the last
// byte before `end` is not reported (the result must be below `end`), so 0
// always means "not found".  Nothing at or beyond `end` is read.
uint32_t findPattern(const uint8_t* data, uint32_t end, uint32_t start, uint32_t pattern,
                     uint32_t length);

// True for the 4:2:2 quad that begins an uncompressed picture's first line
// (Cb Y Cr Y of black or near-black video): 80 {01|10} {80|7F} {01|10}.
bool isVideoStartQuad(const uint8_t* p);

// The candidate position of the first frame in `data` (the first `size` bytes
// of the file) for media of `codecKind`, accepted only when the text "omfi"
// occurs before it.  0 when nothing is found; a frame at the very start of the
// data also counts as not found.
uint32_t scanForFirstFrame(const uint8_t* data, uint32_t size, CodecKind codecKind);

// Reads the first kScanBytes of `file` (all of it when it is smaller) and
// scans them.  0 when the read fails or nothing is found; nothing is read for
// a codec the scan has no signature for.
uint32_t scanFileForFirstFrame(const io::RegularFile& file, CodecKind codecKind);

}  // namespace omfsrc
