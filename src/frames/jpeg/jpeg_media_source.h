// "JPEG" and "AJPG" media.  "JPEG" media whose first frame is 4:2:0 and holds
// one image per frame are served as YV12 (no chroma invented or dropped);
// every other kind of "JPEG" and "AJPG" media as YUY2.
#pragma once

#include <memory>

#include "frames/frame_source.h"

namespace omfsrc {

std::unique_ptr<FrameSource> makeJpegMediaSource(const StoredMedia& media,
                                                 const FrameSourceOptions& options);

}  // namespace omfsrc
