// Where the pixels of an uncompressed picture media lie (CDCI other than
// 4:2:2 8-bit, RGBA): bits per pixel and component order, the fields of a
// frame with their client fill and alignment, the frame stride, and the
// rectangle of each stored field that is shown.
//
// The catalogue plans the layout once from the descriptor and refuses the
// media when the plan fails; the raw frame source in src/frames only follows
// the plan.  Every size in it comes from the file and is bounded here, so the
// source can multiply them in 64 bits without overflow.
#pragma once

#include <cstdint>
#include <string>

#include "platform/omftk/toolkit/omf_toolkit.h"

namespace omfsrc {

struct MediaDescriptor;

// Bounds on what a descriptor may claim.  No stored video comes near them;
// they keep a lying descriptor from making the source allocate or step
// through gigabytes.
inline constexpr uint32_t kMaxRawDimension = 16384;
inline constexpr uint64_t kMaxRawFrameBytes = uint64_t{1} << 30;
inline constexpr int64_t kMaxRawFillBytes = int64_t{1} << 20;
inline constexpr int64_t kMaxRawAlignment = int64_t{1} << 24;

enum class RawSampling : uint8_t {
  None,    // not planned (or refused)
  Ycc444,  // per pixel: Y, Cb, Cr
  Ycc422,  // per pixel: one chroma sample (Cb on even pixels, Cr on odd), then Y
  Rgb,     // per pixel: the PixelLayout's components, 8 bits each
};

// The descriptor values a raw layout needs beyond MediaDescriptor.
struct RawPictureValues {
  int32_t clientFillStart = 0;
  int32_t clientFillEnd = 0;
  bool clientFillEndGiven = false;  // absent: AUNC media have 4, others 0
  int64_t firstFrameOffset = 0;  // the value of FirstFrameOffset: where frame 0 starts in the data
  int32_t verticalSubsampling = 1;
  bool paddingBitsGiven = false;  // PaddingBits itself is MediaDescriptor::paddingBits
  // RGBA: one letter per component in storage order (R, G, B, A, F fill,
  // P palette index), and each component's bits; zero-terminated.
  char pixelLayout[9] = {};
  uint8_t pixelStructure[8] = {};
  bool hasPixelLayout = false;
};

// Reads the values above from a CDCI or RGBA descriptor.  Absent properties
// keep their defaults.
void readRawPictureValues(omfHdl_t file, omfObject_t descriptor, RawPictureValues& values);

struct RawPictureLayout {
  RawSampling sampling = RawSampling::None;
  uint32_t componentBits = 0;  // bits per Y/Cb/Cr sample (8, 10 or 16); 8 for RGB
  uint32_t bitsPerPixel = 0;   // components, padding and fill of one pixel
  // Rgb: byte of R, G, B and A inside a pixel; A is -1 when the media has no alpha.
  int8_t rgbaByte[4] = {-1, -1, -1, -1};

  uint32_t storedWidth = 0;
  uint32_t storedHeight = 0;  // lines of one stored field
  // Stored fields per frame (1 or 2).  With two, mixedFields says the frame's
  // lines alternate between the fields and are stored top to bottom across
  // both field units; otherwise each unit holds one whole field.
  uint32_t fields = 1;
  bool mixedFields = false;
  uint64_t fieldBytes = 0;  // pixel bytes of one field unit: ceil(W x H x bitsPerPixel / 8)
  uint64_t fillStart = 0;   // bytes before each field unit's pixels
  uint64_t fieldStride = 0;  // fillStart + fieldBytes + fill end, rounded up to the alignment
  uint64_t frameStride = 0;  // fields x fieldStride
  uint64_t firstFrameOffset = 0;

  // The shown rectangle of each stored field.
  uint32_t x = 0, y = 0, width = 0, height = 0;

  // Rows of the served picture: both fields' rows for two-field media.
  uint32_t pictureHeight() const { return height * fields; }
  // Bytes of frame n's data that must exist: up to the last field's pixels
  // (a last frame may lack its trailing fill).
  uint64_t neededFrameBytes() const {
    return (fields - 1) * fieldStride + fillStart + fieldBytes;
  }
};

// Plans the layout for CDCI media (rgb false) or RGBA media (rgb true).
// False with the reason (a catalogue reason: "... is not served", "...") in
// `why`; `layout` is then left with sampling None.
bool planRawPicture(const MediaDescriptor& d, const RawPictureValues& values, bool rgb,
                    bool aunc, RawPictureLayout& layout, std::string& why);

}  // namespace omfsrc
