// The frame fetch's helpers outside the reader class: the first-request
// preparation and the sizes it derives from the descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace omfsrc {

class FrameContext;
struct MediaDescriptor;

// Largest frame the fetch will read in one piece.  The size comes from the
// descriptor and the media data's length (both from the file); a frame this
// large would be 16K x 16K of 4:2:2, far beyond any OMF media.
inline constexpr uint64_t kMaxFrameByteSize = 1u << 30;

// Bytes per stored frame of uncompressed (and JFIF) media from the media data
// length and the stored area: the whole property when it holds at most
// 4 x area bytes (one frame), otherwise one full frame (2 x area + 4) or two
// fields (4 x area + 8), each stored field followed by a 4-byte fill.
uint64_t storedFrameByteSize(const MediaDescriptor& descriptor, uint64_t mediaDataLength);

// The first-request preparation: frame size for the codec, media data length,
// the revision-1 data property looked up by name, and for JFIF the frame index.
// False leaves the reason in errorText.
bool prepareMedia(FrameContext& reader, uint32_t n);

// Where the scanned file position `filePosition` lies inside the media data
// property, or -1 when it lies outside it (or its position cannot be learned).
int64_t mediaDataOffsetOfFilePosition(FrameContext& reader, uint64_t filePosition);

// Positions frame n, reads its frameByteSize bytes (a JFIF frame: only its
// span from the index, when shorter) through the toolkit into a new buffer of
// frameByteSize + 1 bytes (unread bytes of that span zeroed; the count read is
// stored in *frameSize when given) and, on the
// first request of a file with badMediaIndex set, relocates the first frame.
// The media must be prepared and not MPEG-2.  Null (reason in errorText) when
// the frame cannot be positioned.
uint8_t* fetchFrameBytes(FrameContext& reader, uint32_t n,
                                           uint32_t* frameSize = nullptr);

// Reads `length` bytes from byte `offset` of frame n straight into `dst` (no
// fetch buffer; undelivered bytes zeroed), for fixed-size frames (not JFIF,
// not MPEG-2) of prepared media.  False, with nothing read, when the frame
// must go through fetchFrameBytes instead: the first request of a file whose
// first frame is to be relocated, a range outside the frame, or a frame that
// does not lie wholly inside the media data.
bool readFrameRange(FrameContext& reader, uint32_t n, uint64_t offset, uint8_t* dst,
                    uint32_t length);

}  // namespace omfsrc
