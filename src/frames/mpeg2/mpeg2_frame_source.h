// MPEG-2 media: the stream read by the source itself and decoded by libmpeg2
// (mpeg2_frame.h).
#pragma once

#include <memory>

#include "frames/frame_source.h"

namespace omfsrc {

std::unique_ptr<FrameSource> makeMpeg2FrameSource(const StoredMedia& media,
                                                  const FrameSourceOptions& options);

}  // namespace omfsrc
