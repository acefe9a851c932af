// The codec paths that readFrame dispatches to, and the JFIF index helpers it
// calls on the first request.  Each path lives in its own file(s) in src/frames
// (jfif_*, mpeg2_*); the DV decoder is in src/dv (dv/dv_decoder.h).
//
// Common contract: `frame` is the per-request read buffer holding `frameSize`
// valid bytes (the fetch zero-fills whatever a short read did not deliver, and
// allocates one byte more than frameSize, which the paths must not rely on).
// `dst` is the picture, rows back to back, `dstSize` its capacity in bytes:
// nothing may be read outside [frame, frame + frameSize) or written outside
// [dst, dst + dstSize).  readFrame has already checked that dstSize is at least
// reader.pictureByteSize().
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "frames/frame_source.h"

namespace omfsrc {

class FrameContext;

// ---- JFIF (src/frames/jfif_*) ----

// Reads the frame index from the file into reader.frameIndex on the first
// request.  False leaves a reason in errorText; prepareMedia then replaces it
// with "Cannot read Jpeg Frame Index List".
bool loadFrameIndex(FrameContext& reader);

// Step after the read: derives the second-field start of frame n from the
// frame's bytes and reader.readOffset and stores it in frameIndex[n].
// frameIndex has more than n entries when this is called.
void storeSecondFieldStart(FrameContext& reader, const uint8_t* frame, size_t frameSize,
                           uint32_t n);

// Decodes the one or two JPEG images of frame n into the YUY2 picture.
// False fails the request; errorText is left as the decoder sees fit.
bool decodeJfifFrame(FrameContext& reader, const uint8_t* frame, size_t frameSize, uint32_t n,
                     uint8_t* dst, size_t dstSize);

// Copies frame n's JPEG images (both fields of two-field media, back to back,
// without the preamble frame 0 may carry) from the frame's bytes into `out`.
// False with the reason in errorText.
bool copyJfifFrame(FrameContext& reader, const uint8_t* frame, size_t frameSize, uint32_t n,
                   std::vector<uint8_t>& out);

// ---- MPEG-2 (src/frames/mpeg2_*) ----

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
