// LevelsExpansion: `--levels` for the tool.  Expands a served picture from the
// descriptor's black/white reference levels to 0..255, in place.
//
// The plug-in does the same with OMFInput(levels=1) through its host-side
// table; the tool has no host frames, so it applies the same maps
// (frames/levels_curve.h) to packed pictures.  The CLI tests hold the two to
// byte-identical output.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "frames/frame_source.h"
#include "omf/media_descriptor.h"

namespace omfsrc::cli {

class LevelsExpansion {
 public:
  // Whether a descriptor's levels need expanding at all: already 0 and 255,
  // the picture is served as it is.
  static bool needed(const MediaDescriptor& d) {
    return d.blackReferenceLevel != 0 || d.whiteReferenceLevel != 255;
  }

  // Maps for `black`..`white` (clamped to 16 bits, as the plug-in does, so the
  // int arithmetic cannot overflow on a damaged descriptor).  YUV pictures get
  // a luma map and a chroma map stretched about 128; BGR24 gets the luma map
  // for every byte.
  LevelsExpansion(PixelType type, uint32_t black, uint32_t white);

  // Runs the packed picture of `format` (as FrameSource::readFrame writes it)
  // through the maps.  Never touches more than `size` bytes.
  void apply(uint8_t* picture, size_t size, const PictureFormat& format) const;

  const std::array<uint8_t, 256>& lumaMap() const { return luma_; }
  const std::array<uint8_t, 256>& chromaMap() const { return chroma_; }

 private:
  PixelType type_;
  std::array<uint8_t, 256> luma_{};
  std::array<uint8_t, 256> chroma_{};  // unused (all 0) for BGR24, as in the plug-in
};

}  // namespace omfsrc::cli
