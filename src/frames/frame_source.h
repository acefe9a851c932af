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
#include <vector>

#include "omf/codec_table.h"
#include "omf/media_descriptor.h"

namespace omfsrc {

// What readFrame writes.  The first four are the frameserver's own types; a
// source of other media writes its native type, which the plug-in converts
// (frames/picture_convert.h) and the tool writes as it is.
enum class PixelType {
  YUY2,   // packed 4:2:2, Y0 Cb Y1 Cr
  YV12,   // planar 4:2:0: Y, then V, then U at half width and (rows + 1) / 2 rows
  BGR24,  // the bytes of media whose codec stayed unknown
  BGR32,  // B, G, R, A per pixel, rows bottom to top (the frameserver's RGB order)
  // Native types, rows top to bottom:
  RGB24,      // R, G, B per pixel
  RGBA32,     // R, G, B, A per pixel
  YUV444P8,   // planes Y, Cb, Cr, one byte a sample
  YUV444P16,  // planes Y, Cb, Cr; little-endian 16-bit words, values at PictureFormat::bitDepth
  YUV422P16,  // planes Y, then Cb and Cr at (width + 1) / 2; words as YUV444P16
  YUV422P8,   // planes Y, then Cb and Cr at (width + 1) / 2, every row; one byte a sample
};

// "YUY2", "YV12", "BGR24", "BGR32", "RGB24", "RGBA32", "YUV444P8", ...
const char* pixelTypeName(PixelType type);

// The chroma sampling of a stored essence, where a copy has to state it (DV:
// QuickTime's tags differ for 4:2:0 and 4:1:1).
enum class StoredSampling { Unknown, Yuv420, Yuv411 };

// One frame as stored, in stored (decoding) order.
struct StoredFrame {
  std::vector<uint8_t> bytes;
  int64_t displayNumber = 0;  // the frame it shows; differs from its stored number only for
                              // MPEG-2 with B pictures
  bool key = true;            // decodable without any other frame
  // Stored frames that may come before the first frame they show (MPEG-2
  // reordering: 1 with B pictures, 0 otherwise); the same for every frame.
  int32_t reorderDelay = 0;
};

// Which field of an interlaced frame comes first, as the coded stream itself
// says (DV always, MPEG-2 in its picture headers); Unknown where the stream
// does not say and only the descriptor can.
enum class StreamFieldOrder { Unknown, Progressive, TopFirst, BottomFirst };

struct PictureFormat {
  uint32_t width = 0;
  uint32_t height = 0;  // whole frames: both fields of two-field media
  PixelType pixelType = PixelType::YUY2;
  // Significant bits of each sample: 8, or the stored depth (10, 16) of the
  // 16-bit planar types, whose values are not shifted up.
  uint32_t bitDepth = 8;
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

  // What readStoredFrame hands out.
  virtual StoredEssence storedEssence() const { return StoredEssence::None; }
  // The sampling of that essence, as the stream says it; call after prepare().
  virtual StoredSampling storedSampling() const { return StoredSampling::Unknown; }

  // The field order the coded stream states; call after prepare().  MPEG-2
  // reads the first coded picture's headers on the first call.
  virtual StreamFieldOrder streamFieldOrder() { return StreamFieldOrder::Unknown; }

  // Stored frame n (0 <= n < frameCount(), decoding order) unchanged: no
  // decode, no crop, no field interleave.  False with the reason in error()
  // (always false, saying why, for sources whose storedEssence() is None).
  virtual bool readStoredFrame(uint32_t n, StoredFrame& out);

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
  // MPEG-2 whose stream is 4:2:2 (IMX) is served as YUV422P8, with every
  // chroma row, instead of the frameserver's YV12, which keeps every other
  // one; prepare() reads the stream's first sequence header to know.  The
  // tool asks for it; the plug-in serves YV12.
  bool nativeChroma = false;
};

// The source for a media the walk described.  The codec comes from
// media.codecKind; media of an unknown codec get the uncompressed path with
// BGR24 pictures, as OMFInput has always served them.  Never null.
std::unique_ptr<FrameSource> makeFrameSource(const StoredMedia& media,
                                             const FrameSourceOptions& options);

}  // namespace omfsrc
