#include "levels_expansion.h"

#include <algorithm>
#include <cmath>

namespace omfsrc::cli {

namespace {

uint8_t clampByte(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

void mapBytes(uint8_t* p, size_t count, const std::array<uint8_t, 256>& map) {
  for (size_t i = 0; i < count; ++i) p[i] = map[p[i]];
}

}  // namespace

LevelsExpansion::LevelsExpansion(PixelType type, uint32_t black, uint32_t white) : type_(type) {
  const int low = static_cast<int>(std::min<uint32_t>(black, 65535));
  const int high = static_cast<int>(std::min<uint32_t>(white, 65535));
  // The range keeps its sign (white below black inverts); equal levels would
  // divide by zero, so they become a hard threshold at black.
  const int range = high == low ? 1 : high - low;
  constexpr int kOutSpan = 255;  // output 0..255
  const bool yuv = type != PixelType::BGR24;
  for (int i = 0; i < 256; ++i) {
    double x = static_cast<double>(i - low) / range;
    if (!(x > 0.0))
      x = 0.0;
    else if (!(x < 1.0))
      x = 1.0;
    // Gamma 1: the plug-in's pow(x, 1.0) is x exactly.  The cast truncates
    // toward zero after +0.5, rounding the non-negative value to nearest.
    const int64_t v = static_cast<int64_t>(x * kOutSpan + 0.5);
    luma_[i] = clampByte(v);
    if (yuv) {
      // Integer chroma stretch about 128: range >> 1 is an arithmetic shift
      // (floor of half a negative range too) and the division truncates.
      const int64_t q = (int64_t{i - 128} * kOutSpan + (range >> 1)) / range;
      chroma_[i] = clampByte(q + 128);
    }
  }
}

void LevelsExpansion::apply(uint8_t* picture, size_t size, const PictureFormat& format) const {
  const size_t w = format.width, h = format.height;
  switch (type_) {
    case PixelType::YUY2: {
      // Y Cb Y Cr: even bytes are luma, odd bytes chroma.
      const size_t bytes = std::min(size, 2 * w * h);
      for (size_t k = 0; k + 1 < bytes; k += 2) {
        picture[k] = luma_[picture[k]];
        picture[k + 1] = chroma_[picture[k + 1]];
      }
      break;
    }
    case PixelType::YV12: {
      const size_t lumaBytes = std::min(size, w * h);
      mapBytes(picture, lumaBytes, luma_);
      const size_t chromaBytes = std::min(size - lumaBytes, 2 * (w / 2) * ((h + 1) / 2));
      mapBytes(picture + lumaBytes, chromaBytes, chroma_);
      break;
    }
    case PixelType::BGR24:
      mapBytes(picture, std::min(size, 3 * w * h), luma_);
      break;
  }
}

}  // namespace omfsrc::cli
