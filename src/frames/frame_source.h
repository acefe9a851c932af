// FrameSource: the frames of one picture media, decoded on request.
//
// One implementation per codec path (uncompressed 4:2:2, two-field JFIF, DV,
// MPEG-2), each owning all of its state: the frame index, decoders, buffers.
// A source is used by one thread at a time; two sources (of the same file or
// of different files) decode at the same time without sharing anything but
// the toolkit file, which their owner serialises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "omf/media_descriptor.h"

namespace omfsrc {

enum class PixelType {
  YUY2,   // packed 4:2:2, Y0 Cb Y1 Cr
  YV12,   // planar 4:2:0: Y, then V, then U at half width and (rows + 1) / 2 rows
  BGR24,  // B G R rows top-down (TIFF RGB), or the bytes of media of an unknown codec
};

// "YUY2", "YV12" or "BGR24".
const char* pixelTypeName(PixelType type);

struct PictureFormat {
  uint32_t width = 0;
  uint32_t height = 0;  // whole frames: both fields of two-field media
  PixelType pixelType = PixelType::YUY2;
};

class FrameSource {
 public:
  virtual ~FrameSource() = default;

  // Makes what the codec needs before the first frame (decoder objects, row
  // buffers).  False with the reason in error().
  virtual bool prepare() { return true; }

  const PictureFormat& format() const { return format_; }
  // Frames the media holds, as its descriptor says (0 or more).
  int64_t frameCount() const { return frameCount_; }
  // Bytes readFrame writes: the packed picture, rows back to back.
  virtual size_t pictureByteSize() const = 0;

  // Writes frame n at dst (dstSize bytes of room; nothing is written beyond).
  // False with the reason in error(); the next request is served as usual.
  virtual bool readFrame(uint32_t n, uint8_t* dst, size_t dstSize) = 0;

  // The last message: a failed request's reason, or what the walk left ("No
  // Error" when nothing went wrong).
  virtual const char* error() const = 0;

 protected:
  PictureFormat format_;
  int64_t frameCount_ = 0;
};

struct FrameSourceOptions {
  // Field order of two-field media: 1 puts the first stored field on the even
  // rows, 0 on the odd rows, -1 chooses 1 for 288-line fields and 0 otherwise.
  int32_t fieldOrder = -1;
  // Receives the report lines a source writes on its first request (the JFIF
  // frame index line); none when empty.
  std::function<void(const char*)> report;
  // The message error() gives before any request fails.
  std::string initialError = "No Error";
};

// The source for a media the walk described.  The codec comes from
// media.codecKind; media of an unknown codec get the uncompressed path with
// BGR24 pictures, as OMFInput has always served them.  Never null.
std::unique_ptr<FrameSource> makeFrameSource(const StoredMedia& media,
                                             const FrameSourceOptions& options);

}  // namespace omfsrc
