// The MPEG-2 path over its source's FrameContext (mpeg2_frame.cpp): frames
// decoded by libmpeg2 from the stream the source reads itself, the stream's
// first headers, and coded frames as stored.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frames/frame_source.h"

namespace omfsrc {

class FrameContext;

// Decodes frame n into the YV12 picture (Y, then V, then U), or with
// planar422 into the YUV422P8 one (Y, Cb, Cr, every chroma row), the stream
// read from reader.rawFile, or through the toolkit when the file is not open
// or the media data is not one range of it (mpeg2_frame.cpp).  False fails the
// request with the reason in errorText (no picture found, decoder not
// available, ...); the picture is then not (or not completely) written.
bool decodeMpeg2Frame(FrameContext& reader, uint32_t n, uint8_t* dst, size_t dstSize,
                      bool planar422 = false);

// What the stream's first sequence and first picture headers state, as
// libmpeg2 reads them from the stream's first kMpeg2ProbeBytes (no index is
// built, so this costs a few reads whatever the stream's length).
struct Mpeg2StreamStart {
  int chromaFormat = 0;  // 1: 4:2:0, 2: 4:2:2, 3: 4:4:4; 0: no picture found
  // progressive_sequence, then the first picture coding extension's
  // progressive_frame and top_field_first; Unknown for MPEG-1, which has none.
  StreamFieldOrder fieldOrder = StreamFieldOrder::Unknown;
};
inline constexpr uint64_t kMpeg2ProbeBytes = 1 << 20;
Mpeg2StreamStart probeMpeg2Stream(FrameContext& reader);

// Coded frame n (decoding order) as stored, with the frame it shows.  False
// with the reason in errorText.
bool readMpeg2StoredFrame(FrameContext& reader, uint32_t n, StoredFrame& out);

}  // namespace omfsrc
