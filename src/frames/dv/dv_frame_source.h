// DV25 media: each DIF frame fetched and decoded by the source's own
// DvDecoder (src/dv).
#pragma once

#include <memory>

#include "frames/frame_source.h"

namespace omfsrc {

std::unique_ptr<FrameSource> makeDvFrameSource(const StoredMedia& media,
                                               const FrameSourceOptions& options);

}  // namespace omfsrc
