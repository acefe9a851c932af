// TIFF media: JPEG scans as YUY2, uncompressed RGB as RGB24 rows top-down.
#pragma once

#include <memory>

#include "frames/frame_source.h"

namespace omfsrc {

std::unique_ptr<FrameSource> makeTiffSource(const StoredMedia& media,
                                            const FrameSourceOptions& options);

}  // namespace omfsrc
