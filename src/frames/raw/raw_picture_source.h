// The frame source of uncompressed pictures that StoredMedia::raw describes:
// CDCI other than 4:2:2 8-bit and RGBA.  Each request reads the frame's
// bytes through the toolkit (in windows of stored lines, nothing outside the
// frame) and unpacks them into the media's native
// type: YUV444P8 (4:4:4 8-bit), YUV444P16 / YUV422P16 (10 and 16 bits, values
// low-justified), YUY2 (4:2:2 8-bit with padding or fill), RGB24 or RGBA32.
#pragma once

#include <memory>

#include "frames/frame_source.h"

namespace omfsrc {

// Never null.  A media whose raw layout was not planned gives a source that
// fails every request with the reason.
std::unique_ptr<FrameSource> makeRawPictureSource(const StoredMedia& media,
                                                  const FrameSourceOptions& options);

// The native type of a planned layout.
PixelType rawPicturePixelType(const RawPictureLayout& layout);

}  // namespace omfsrc
