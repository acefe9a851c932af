// Uncompressed 4:2:2 media: from the stored Cb Y0 Cr Y1 lines to the YUY2
// picture (Y0 Cb Y1 Cr), with the leading surplus lines of full frames dropped
// and the two stored fields of two-field media interleaved.
#pragma once

#include <cstddef>
#include <cstdint>

namespace omfsrc {

class FrameContext;
struct MediaDescriptor;

// Swaps the two bytes of each of `pairs` byte pairs from src into dst; src
// may equal dst (the in-place conversion of a picture read straight into it).
void swapBytePairs(const uint8_t* src, uint8_t* dst, size_t pairs);

// Converts one line of `lineBytes` bytes (2 x DisplayWidth) group by group.
// An odd width leaves a final Cb Y pair, which becomes Y Cb; nothing beyond
// `lineBytes` is read or written.
void convertUncompressedLine(const uint8_t* src, uint8_t* dst, size_t lineBytes);

// Builds the YUY2 picture for one stored frame.
//  frame, frameSize: the stored frame's bytes (the read buffer).
//  dst, dstSize:     the picture, rows of 2 x DisplayWidth bytes back to back.
// Stored lines that the descriptor places outside the stored frame (a negative
// DisplayYOffset, DisplayYOffset + DisplayHeight beyond StoredHeight, a frame
// shorter than its lines) become black rows; rows beyond dstSize are not
// written.  Full frames shorter than the picture leave the rows below the
// copied ones as they were.
void copyUncompressedFrame(const MediaDescriptor& descriptor, int32_t fieldOrder,
                           const uint8_t* frame, size_t frameSize, uint8_t* dst, size_t dstSize);

// Frame n of full-frame media (frameLayout other than 2) read straight into
// the picture and converted in place: the same bytes as copyUncompressedFrame
// over the fetched frame, without the fetch buffer and its second pass.  False,
// with dst untouched, when the frame has to take that path instead (two
// fields, the first request of a file to relocate, a frame that does not lie
// wholly inside the media data).
bool readUncompressedFrameDirect(FrameContext& reader, uint32_t n, uint8_t* dst, size_t dstSize);

}  // namespace omfsrc
