// Turning served pictures into the usual exchange formats: the YUV4MPEG2
// stream header and frame payloads, and BT.601 RGB for stills.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "frames/frame_source.h"
#include "platform/omftk/toolkit/omf_toolkit.h"

namespace omfsrc {

struct PixelAspect {
  int64_t numerator = 0;  // 0:0 means unknown
  int64_t denominator = 0;
};

// Pixel aspect of a width x height picture shown at the picture aspect
// `pictureAspect` (ImageAspectRatio, e.g. 4/3): (aspect x height) / width,
// reduced.  Unknown (0:0) when any value is not positive.
PixelAspect pixelAspect(omfRational_t pictureAspect, uint32_t width, uint32_t height);

// The rate people and other tools write for what the file stores: 2997/100
// is NTSC's 30000/1001 rounded for storage (likewise 2397/100 and 5994/100);
// other rates are returned as they are.
omfRational_t standardRate(omfRational_t stored);

// YUV4MPEG2 interlacing letter: 'p' for full frames; for two-field media 't'
// when the first stored (earlier) field lands on the top rows, else 'b'.
char y4mInterlacing(int32_t frameLayout, int32_t fieldOrder, uint32_t displayHeight);
// The same where the coded stream states its field order (DV, MPEG-2): that
// wins over the descriptor.
char y4mInterlacing(StreamFieldOrder stream, int32_t frameLayout, int32_t fieldOrder,
                    uint32_t displayHeight);

// "YUV4MPEG2 W.. H.. F.. I. A.. C...\n".  yv12 selects 4:2:0 ("C420mpeg2":
// the served chroma comes from an MPEG-2 decoder, horizontally co-sited with
// the even luma columns, which is MPEG-2's 4:2:0 siting), otherwise "C422".
std::string y4mStreamHeader(uint32_t width, uint32_t height, omfRational_t rate, char interlacing,
                            PixelAspect aspect, bool yv12);
// The same with any colour tag ("C444", "C422p10", ...).
std::string y4mStreamHeader(uint32_t width, uint32_t height, omfRational_t rate, char interlacing,
                            PixelAspect aspect, const char* colourTag);

// y4m's colour tag for a served picture: C422 for YUY2, C420mpeg2 for YV12,
// and the media's own sampling for the native planar types (C444, C422 for
// YUV422P8, C444p10, C444p16, C422p10, C422p16).  Null for RGB, which y4m cannot carry.  The
// native planar types are y4m's frame payload byte for byte.
const char* y4mColourTag(const PictureFormat& format);

// Bytes of one y4m frame payload (without the "FRAME\n" line).
size_t y4mFrameBytes(uint32_t width, uint32_t height, bool yv12);

// Reference levels of the picture: luma black and white, and the number of
// chroma levels (ColorRange; 0 derives it from the luma range like BT.601,
// 224 steps for 219).
struct VideoLevels {
  uint32_t black = 16;
  uint32_t white = 235;
  uint32_t colorRange = 225;
};

// BT.601 Y'CbCr to R'G'B', expanding the stated levels to 0..255.  rgb
// receives width x height x 3 bytes, R G B per pixel.
void yuy2ToRgb(const uint8_t* src, uint32_t width, uint32_t height, VideoLevels levels,
               uint8_t* rgb);
void yv12ToRgb(const uint8_t* src, uint32_t width, uint32_t height, VideoLevels levels,
               uint8_t* rgb);
// The native planar types (YUV444P8, YUV422P8, YUV444P16, YUV422P16); the levels are
// stated for 8-bit samples, so deeper samples are scaled down to them first.
void planarYuvToRgb(const uint8_t* src, const PictureFormat& format, VideoLevels levels,
                    uint8_t* rgb);

}  // namespace omfsrc
