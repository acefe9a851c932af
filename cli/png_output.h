// PNG pictures of served frames, as `snapshot` and `frames --format png`
// write them: RGB media as stored (RGBA with their alpha), Y'CbCr converted
// by BT.601 and expanded from the descriptor's levels; the pixel aspect in
// pHYs.  Each file appears whole or not at all (OutputFile).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frames/frame_source.h"
#include "omf/media_descriptor.h"
#include "picture_export.h"

namespace omfsrc::cli {

// Writes 8-bit RGB rows (RGBA with `alpha`) to `path`.  False with a message
// that names the path ("out.png: cannot write: No space left on device").
bool writePng(const std::string& path, const uint8_t* rgb, size_t size, uint32_t width,
              uint32_t height, bool alpha, PixelAspect aspect, std::string& error);

// Frame `served` (as ServedMedia::readFrame gives it) of a `format` picture
// of media `d`, as a PNG at `path`.  The caller refuses BGR24 (pictures of an
// unknown codec) first.
bool writeFramePng(const std::string& path, const std::vector<uint8_t>& served,
                   const PictureFormat& format, const MediaDescriptor& d, std::string& error);

}  // namespace omfsrc::cli
