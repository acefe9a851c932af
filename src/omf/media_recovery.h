// What a picture media's data still says when its descriptor has lost it.
// Files converted between revisions keep the data but can lose the
// descriptor's Length, its sizes or the JPEG frame index:
//  - TIFF JPEG: the IFD's frame-offset tag lists every frame;
//  - TIFF RGB: the frames fill the value from byte 8 up to the IFD, so
//    their count is (IFD offset - 8) / frame bytes;
//  - "JPEG": the images lie back to back; walking them gives the index,
//    their count and (from the first SOF) the picture size.
// Each recovery adds a note for `media` ("frame count from the TIFF IFD");
// data that holds nothing to serve gives the refusal in data terms ("the
// TIFF data holds no frames").
#pragma once

#include <string>
#include <vector>

#include "omf/media_descriptor.h"
#include "omf/tiff_image.h"

namespace omfsrc {

// Takes the frame count from the IFD (JPEG) or the data length (RGB) when
// the descriptor gives none (no Length, or 0).  `reason` is set when the
// data holds no frames.
void recoverTiffFrameCount(const TiffImage& image, MediaDescriptor& d, std::vector<std::string>& notes,
                           std::string& reason);

// For "JPEG" media without a frame index (FrameIndexOffset 0): walks the
// images, sets media.recoveredFrameIndex (one or two images per frame, as
// the layout says), and the frame count and stored size where the
// descriptor gives none.  `reason` is set when no complete frame is found.
void recoverJpegIndex(StoredMedia& media, std::vector<std::string>& notes, std::string& reason);

}  // namespace omfsrc
