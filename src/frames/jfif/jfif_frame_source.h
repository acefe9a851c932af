// Two-field JFIF media: the frame index read on the first request, each
// frame's one or two JPEG images decoded by libjpeg (jfif_frame.h).
#pragma once

#include <memory>

#include "frames/frame_source.h"

namespace omfsrc {

std::unique_ptr<FrameSource> makeJfifFrameSource(const StoredMedia& media,
                                                 const FrameSourceOptions& options);

}  // namespace omfsrc
