// LevelsTable: expands a picture from the descriptor's black/white reference
// levels to the full 0..255 range, in place, one table lookup per byte.
//
// The clip builds it once (only when the stored levels are not already 0 and
// 255) and applies it to every frame it serves.
#pragma once

#include <array>
#include <cstdint>

#include "platform/host/frameserver.h"

namespace omfsrc::host {

class LevelsTable {
 public:
  // Fills clampTable; the two maps stay unset until build().
  LevelsTable();

  // Computes the maps for vi.pixel_type (the only field read).  YUV types get a
  // luma map with the gamma curve and a linear chroma map stretched about 128;
  // the RGB type gets one map for every byte.
  void build(const frameserver::VideoInfo& vi, int inputLow, double gamma, int inputHigh,
             int outputLow, int outputHigh);

  // Runs every sample of `frame` through the maps, in place, and returns it.
  // Reads pixel_type, width and height of `vi`; bytes past each row (the
  // pitch's alignment gap) are left as they are.
  frameserver::PVideoFrame apply(frameserver::PVideoFrame frame, const frameserver::VideoInfo& vi,
                                 uint8_t* writePtr) const;

  std::array<uint8_t, 256> lumaMap{};
  std::array<uint8_t, 256> chromaMap{};
  // Entry k holds k - 320 clamped to 0..255: 320 zeros, 0..255, 320 x 255.
  std::array<uint8_t, 896> clampTable{};
};

}  // namespace omfsrc::host
