// The codec table: every fact the system keeps about a codec, one row each
// (the role of FFmpeg's codec_desc.c).  Code that needs to know something
// about a codec looks it up here instead of comparing kinds; the frame source
// factory (frames/frame_source_factory.cpp, the role of allcodecs.c) adds the
// source maker beside each row.
#pragma once

#include <cstddef>
#include <cstdint>

namespace omfsrc {

// The codec path a media takes.  The values index kCodecTable: keep them
// dense, in the table's order (checked at compile time).
enum class CodecKind : int32_t {
  Unknown,       // no compression name read: uncompressed path, BGR24 clip
  Uncompressed,  // "AUNC" 4:2:2 8-bit
  Jfif,          // "JFIF"
  DvNtsc,        // "DV/C", StoredHeight 240 or 480
  DvPal,         // "DV/C", any other StoredHeight
  Mpeg2,         // "MPG2"
  Jpeg,          // "JPEG": a complete JPEG image per field, found through the frame index
  Ajpg,          // "AJPG": bare scans decoded with the descriptor's tables (jpegTables)
  TiffJpeg,      // TIFD/TIFF data: bare scans with the IFD's tables
  TiffRgb,       // TIFD/TIFF data: uncompressed R G B
  RawCdci,       // "AUNC" other than 4:2:2 8-bit, read by StoredMedia::raw's layout
  Rgba,          // RGBA descriptor, read by StoredMedia::raw's layout
};
inline constexpr size_t kCodecKindCount = 12;

// What a source's frames are stored as, when they can be handed out unchanged
// (an exporter copies them into another container without decoding).
enum class StoredEssence {
  None,   // no copyable essence: uncompressed rows, codecs we only decode
  Dv25,   // one DIF frame (120,000 or 144,000 bytes) per frame
  Mpeg2,  // one coded frame (headers in front of it included) per frame
  Jpeg,   // the frame's JPEG images back to back: both fields of two-field media
};

// Who says which field of an interlaced frame comes first.
enum class FieldOrderRule {
  Descriptor,   // the descriptor (frame layout, line map, the order option)
  BottomFirst,  // the codec itself: both DV systems code the bottom field first
  Stream,       // the coded stream's headers (MPEG-2's picture coding extension)
};

struct CodecFacts {
  CodecKind kind;
  // The descriptor's Compression name that selects the codec (CDCI media);
  // null for kinds chosen by other means (descriptor class, layout).
  const char* compression;
  // The name the info report's summary and `omfsrc info` give the codec.
  const char* label;
  // The codec column of the media list (the catalogue's MediaEntry::codec);
  // null where the catalogue composes it (AUNC with its sampling and depth,
  // RGBA by descriptor class).
  const char* listName;
  FieldOrderRule fieldOrder;
  // Frames decode independently, so N threads may each take every Nth frame
  // (MPEG-2's depend on their GOP's neighbours).
  bool frameParallel;
  // What readStoredFrame copies out (None: nothing to copy).
  StoredEssence storedEssence;
  // Frames are found through an index or positions inside the OMF file, so a
  // raw external file (which has neither) cannot serve them.
  bool needsIndex;
  bool rawFileAllowed;
  // Bytes of every stored frame when the codec fixes it (DV), else 0.
  uint32_t fixedFrameBytes;
  // Samples are video range by definition, whatever the descriptor's
  // reference levels say.
  bool videoRange;
  // Largest StoredWidth or StoredHeight the codec's decoder accepts (it keeps
  // rows of the stored size: a lying descriptor must not make it allocate
  // gigabytes), or 0 when only kMaxServedDimension applies.
  uint32_t maxStoredDimension;
};

// Largest StoredWidth or StoredHeight a JPEG media may claim: its frames are
// decoded through row buffers of the stored size.  No video format stored in
// OMF comes near it.
inline constexpr uint32_t kMaxJpegStoredDimension = 16384;

// Largest width or height of a picture that is served (plug-ins, tool and
// lossless export): no real video comes near it, and it keeps a lying
// descriptor from making a host or the tool allocate gigabytes per frame (or
// overflow its size arithmetic).
inline constexpr uint32_t kMaxServedDimension = 8192;

// The row of `kind`; an out-of-range value (a damaged int cast to a kind)
// gets the Unknown row.
const CodecFacts& codecFacts(CodecKind kind);

// The kind a CDCI descriptor's Compression name selects: null for a name no
// row carries.  "DV/C" picks the DV system from the stored height (240 or 480
// lines: 525/60).
const CodecFacts* codecForCompression(const char* compression, uint32_t storedHeight);

}  // namespace omfsrc
