/*
 * Builds 256-entry luma and chroma maps once from the black and white levels, then rewrites each
 * packed picture in place. Apply switches on the type given to the constructor, not on
 * format.pixelType, so the two must match, and it decides per type which bytes are luma and which
 * are chroma, never passing size.
 */
#include "levels_expansion.h"

#include <algorithm>

#include "frames/levels_curve.h"

namespace omfsrc::cli {

namespace {

void mapBytes(uint8_t* p, size_t count, const std::array<uint8_t, 256>& map) {
  // Count is already cut to the buffer by the caller; each byte is looked up in the map.
  for (size_t i = 0; i < count; ++i) p[i] = map[p[i]];
}

}  // namespace

LevelsExpansion::LevelsExpansion(PixelType type, uint32_t black, uint32_t white) : type_(type) {
  const int low = static_cast<int>(std::min<uint32_t>(black, 65535));
  const int high = static_cast<int>(std::min<uint32_t>(white, 65535));
  const bool yuv =
      type == PixelType::YUY2 || type == PixelType::YV12 || type == PixelType::YUV444P8 ||
      type == PixelType::YUV422P8;
  for (int i = 0; i < 256; ++i) {
    // Every type gets the luma curve with gamma 1.0, clamped into a byte.
    luma_[i] = clampLevel(levelsCurve(i, low, 1.0, high, 0, 255));
    if (yuv) chroma_[i] = levelsChroma(i, low, high, 0, 255);
  }
}

void LevelsExpansion::apply(uint8_t* picture, size_t size, const PictureFormat& format) const {
  const size_t w = format.width, h = format.height;
  switch (type_) {
    case PixelType::YUY2: {
      // Y Cb Y Cr: even bytes are luma, odd bytes chroma.
      const size_t bytes = std::min(size, 2 * w * h);
      // Stopping at k + 1 < bytes leaves an odd trailing byte untouched, so the chroma write never
      // passes size.
      for (size_t k = 0; k + 1 < bytes; k += 2) {
        picture[k] = luma_[picture[k]];
        picture[k + 1] = chroma_[picture[k + 1]];
      }
      break;
    }
    case PixelType::YV12: {
      const size_t lumaBytes = std::min(size, w * h);
      mapBytes(picture, lumaBytes, luma_);
      // Since lumaBytes never exceeds size, the subtraction cannot wrap. Two planes of half width
      // and rounded-up half height: 720x481 gives 2 * 360 * 241 bytes.
      const size_t chromaBytes = std::min(size - lumaBytes, 2 * (w / 2) * ((h + 1) / 2));
      mapBytes(picture + lumaBytes, chromaBytes, chroma_);
      break;
    }
    case PixelType::YUV444P8: {
      const size_t lumaBytes = std::min(size, w * h);
      mapBytes(picture, lumaBytes, luma_);
      mapBytes(picture + lumaBytes, std::min(size - lumaBytes, 2 * w * h), chroma_);
      break;
    }
    case PixelType::YUV422P8: {
      const size_t lumaBytes = std::min(size, w * h);
      mapBytes(picture, lumaBytes, luma_);
      mapBytes(picture + lumaBytes, std::min(size - lumaBytes, 2 * ((w + 1) / 2) * h), chroma_);
      break;
    }
    case PixelType::BGR24:
    case PixelType::RGB24:
      // Each colour byte goes through the same luma map; channels are not told apart.
      mapBytes(picture, std::min(size, 3 * w * h), luma_);
      break;
    default:  // 4-byte RGB keeps its alpha; 16-bit samples are refused before
      break;
  }
}

}  // namespace omfsrc::cli
