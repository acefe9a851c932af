// The JFIF path over its source's FrameContext (jfif_frame.cpp): the frame
// index read on the first request, the second field's start, and the decode
// and copy of a frame's one or two JPEG images.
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

// Reads the frame index from the file into reader.frameIndex on the first
// request.  False leaves a reason in errorText; prepareMedia then replaces it
// with "Cannot read Jpeg Frame Index List".
bool loadFrameIndex(FrameContext& reader);

// Both below first derive frame n's second-field start from the frame's bytes
// and reader.readOffset, into frameIndex[n].
//
// Decodes the one or two JPEG images of frame n into the YUY2 picture.
// False fails the request; errorText is left as the decoder sees fit.
bool decodeJfifFrame(FrameContext& reader, const uint8_t* frame, size_t frameSize, uint32_t n,
                     uint8_t* dst, size_t dstSize);

// Copies frame n's JPEG images (both fields of two-field media, back to back,
// without the preamble frame 0 may carry) from the frame's bytes into `out`.
// False with the reason in errorText.
bool copyJfifFrame(FrameContext& reader, const uint8_t* frame, size_t frameSize, uint32_t n,
                   std::vector<uint8_t>& out);

}  // namespace omfsrc
