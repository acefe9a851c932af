// Uncompressed 4:2:2 media ("AUNC" 8-bit, and media of an unknown codec, served
// as BGR24 bytes): full frames read straight into the picture, others copied
// field by field from the fetch buffer (uncompressed_frame.h).
#pragma once

#include <memory>

#include "frames/frame_source.h"

namespace omfsrc {

std::unique_ptr<FrameSource> makeUncompressedFrameSource(const StoredMedia& media,
                                                         const FrameSourceOptions& options);

}  // namespace omfsrc
