// From a source's native picture (FrameSource::format) to the frameserver's
// types: YUV media become YUY2 (deeper samples rounded to 8 bits), RGB media
// BGR24, or BGR32 when they carry alpha.  The plug-in serves what
// hostPixelType names; the tool writes native pictures as they are.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frames/frame_source.h"  // PictureFormat, and packedPictureBytes for the sizes

namespace omfsrc {

// The frameserver type a native type is served as (a host type maps to itself).
PixelType hostPixelType(PixelType native);

// Converts the packed native picture `src` into the packed host picture
// `dst` of hostPixelType(native.pixelType) and the same size.  RGB rows come
// out bottom to top, B G R (A) per pixel.  4:4:4 chroma is taken down to
// 4:2:2 by a [1 2 1] / 4 filter centred on the even samples (co-sited, as
// BT.601 sites 4:2:2 chroma).  False, writing nothing, when either buffer is
// smaller than its picture or the type has no conversion.
bool convertPicture(const PictureFormat& native, const uint8_t* src, size_t srcSize, uint8_t* dst,
                    size_t dstSize);

// The planes of a planar Y'CbCr picture and the bytes from one row of each to
// the next (an encoder's frame, or y4m's planes back to back).
struct PlanarView {
  uint8_t* plane[3] = {};  // Y, Cb, Cr
  size_t stride[3] = {};
};

// Y, Cb, Cr back to back at `out`, rows contiguous, chroma (width + 1) / 2
// wide and `chromaRows` tall (height for 4:2:2, (height + 1) / 2 for 4:2:0).
PlanarView contiguousPlanes(uint8_t* out, uint32_t width, uint32_t height, uint32_t chromaRows);

// Served YUY2 (rows of 2 x width bytes) to planar Y, Cb, Cr at full height
// and (width + 1) / 2 chroma samples a row.  An odd width's last chroma
// sample lacks Cr: 128.  Pure rearrangement otherwise.
void yuy2ToPlanar422(const uint8_t* src, uint32_t width, uint32_t height, const PlanarView& out);
// Served YV12 (Y, then V, then U; chroma width / 2 by (height + 1) / 2) to
// Y, Cb, Cr with chroma (width + 1) / 2 wide: an odd width's last chroma
// column repeats its neighbour (128 when the width is 1).
void yv12ToPlanar420(const uint8_t* src, uint32_t width, uint32_t height, const PlanarView& out);

}  // namespace omfsrc
