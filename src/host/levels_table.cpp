/*
 * Turns a levels curve into per-byte lookup tables and rewrites frames through them in place.
 * build() must run before apply(): until then both maps are all zero, so apply() would blacken
 * every sample. build() fills lumaMap, plus chromaMap for YUV, from vi.pixel_type; apply() picks
 * the walk by colour space. YUY2 interleaves the two maps, planar types map each plane separately,
 * and BGR uses lumaMap alone.
 */
#include "host/levels_table.h"

#include <algorithm>

#include "frames/levels_curve.h"

namespace omfsrc::host {

using frameserver::PLANAR_U;
using frameserver::PLANAR_V;
using frameserver::PVideoFrame;
using frameserver::VideoInfo;

namespace {

constexpr int kClampBias = 320;  // clampTable[v + 320] is v clamped to 0..255

// Maps `rows` rows of `rowBytes` bytes, `pitch` apart, through `map`.
void mapRows(uint8_t* p, int rows, int rowBytes, int pitch, const std::array<uint8_t, 256>& map) {
  for (int r = 0; r < rows; ++r, p += pitch)
    for (int i = 0; i < rowBytes; ++i) p[i] = map[p[i]];
}

}  // namespace

LevelsTable::LevelsTable() {
  // Fills the 896 entries for v from -320 to 575, so clampTable[0] is 0 and clampTable[895] is
  // 255.
  for (int k = 0; k < static_cast<int>(clampTable.size()); ++k)
    clampTable[k] = clampLevel(k - kClampBias);
}

void LevelsTable::build(const VideoInfo& vi, int inputLow, double gamma, int inputHigh,
                        int outputLow, int outputHigh) {
  const bool yuv = (vi.pixel_type & VideoInfo::CS_YUV) != 0;
  const bool rgb = !yuv && (vi.pixel_type & VideoInfo::CS_BGR) != 0;
  // A pixel type that is neither YUV nor BGR leaves both maps as they were.
  for (int i = 0; i < 256; ++i) {
    const int64_t v = levelsCurve(i, inputLow, gamma, inputHigh, outputLow, outputHigh);
    if (yuv) {
      lumaMap[i] = clampLevel(v);
      chromaMap[i] = levelsChroma(i, inputLow, inputHigh, outputLow, outputHigh);
    } else if (rgb) {
      // Index clamped so that no output range can read outside the table.
      lumaMap[i] = clampTable[std::clamp<int64_t>(v + kClampBias, 0, clampTable.size() - 1)];
    }
  }
}

PVideoFrame LevelsTable::apply(PVideoFrame frame, const VideoInfo& vi, uint8_t* writePtr) const {
  if (!frame || !writePtr) return frame;
  // Never walk past what the frame holds, whatever the VideoInfo claims.
  const int pitch = frame->GetPitch();
  const int rows = std::min(vi.height, frame->GetHeight());
  if (vi.IsColorSpace(VideoInfo::CS_YUY2)) {
    // Each YUY2 pixel is two bytes, luma then chroma, so the pixel count is capped at half the row
    // size.
    const int pixels = std::min(vi.width, frame->GetRowSize() / 2);
    uint8_t* row = writePtr;
    for (int r = 0; r < rows; ++r, row += pitch) {
      for (int j = 0; j < pixels; ++j) {
        row[2 * j] = lumaMap[row[2 * j]];
        row[2 * j + 1] = chromaMap[row[2 * j + 1]];
      }
    }
  } else if (vi.pixel_type & VideoInfo::CS_PLANAR) {
    mapRows(writePtr, rows, std::min(vi.width, frame->GetRowSize()), pitch, lumaMap);
    // The U and V planes keep their own heights, row sizes and pitches rather than the luma
    // plane's.
    for (int plane : {PLANAR_U, PLANAR_V})
      mapRows(frame->GetWritePtr(plane), frame->GetHeight(plane), frame->GetRowSize(plane),
              frame->GetPitch(plane), chromaMap);
  } else if (vi.pixel_type & VideoInfo::CS_BGR) {
    mapRows(writePtr, rows, frame->GetRowSize(), pitch, lumaMap);
  }
  return frame;
}

}  // namespace omfsrc::host
