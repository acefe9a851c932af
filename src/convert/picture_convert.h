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

}  // namespace omfsrc
