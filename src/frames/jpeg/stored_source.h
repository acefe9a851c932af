// The frame sources of the media kinds whose frames are read straight from
// the media data value in pieces: "JPEG" and "AJPG" media (through the JPEG
// frame index) and TIFF media (through the IFD inside the value).
//
// StoredSource holds what they share: the request checks every source makes,
// the bounded read of a frame's bytes through the toolkit, and the error text.
// FieldRows decodes one complete JPEG stream into rows of Y, Cb, Cr with
// libjpeg, silently: libjpeg's messages become the request's error text and
// never reach stderr.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frames/frame_source.h"
#include "frames/jpeg/jfif_field_decoder.h"
#include "frames/jpeg/jpeg_decompressor.h"
#include "omf/media_value.h"

namespace omfsrc {

class StoredSource : public FrameSource {
 public:
  StoredSource(const StoredMedia& media, const FrameSourceOptions& options);

  const char* error() const override { return error_.c_str(); }
  size_t pictureByteSize() const override;
  bool readFrame(uint32_t n, uint8_t* dst, size_t dstSize) final;

 protected:
  // The codec's part of a request: n is in range, dst holds the picture, and
  // open() succeeded.
  virtual bool decode(uint32_t n, uint8_t* dst, size_t dstSize) = 0;

  // Sets the error text; always false, for `return fail(...)`.
  bool fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Opens the data value; false (error set) when the media has none.
  bool openValue();
  // Bytes [offset, offset + size) of the data value, in a buffer the source
  // reuses; null (error set, naming frame n) when they do not lie inside the
  // value, exceed kMaxFrameByteSize, or cannot be read.
  const uint8_t* readBytes(uint32_t n, uint64_t offset, uint64_t size);

  StoredMedia media_;
  FrameSourceOptions options_;
  std::unique_ptr<MediaValue> value_;
  bool ready_ = false;

 private:
  std::string error_;
  std::vector<uint8_t> buffer_;
};

// A libjpeg decompressor and the picture it decodes one field into.
//
// Images with chroma at 1x1 and luma at 1x1, 2x1 or 2x2 (4:4:4, 4:2:2,
// 4:2:0: every image these media hold) are decoded as raw data, straight
// to their stored planes: no upsampling, no interleaving, and the packers
// below read the stored samples.  Any other image goes through libjpeg's
// scanlines (chroma replicated, not interpolated) into rows of Y, Cb, Cr.
class FieldDecoder {
 public:
  // Sizes everything for images up to width x height.
  bool create(uint32_t width, uint32_t height, std::string& why);
  // Decodes the complete JPEG stream [data, data + size).  The number of
  // lines decoded; 0 with the reason in `why`.  strict: a stream libjpeg
  // warns about (corrupt data, a premature end) fails too, with the warning:
  // for the streams assembled around bare scans, whose bytes could be
  // anything, a picture with warnings is garbage.
  uint32_t decode(const uint8_t* data, size_t size, std::string& why, bool strict = false);

  // Packs `count` decoded lines, from line `skip` on, into YUY2 picture rows
  // first, first + step, ... (pitch 2 x width); rows past `pictureRows` or
  // outside dstSize are not written.  Chroma of each pixel pair is the even
  // pixel's.
  void packYuy2(uint32_t skip, uint32_t count, uint32_t width, uint32_t first, uint32_t step,
                uint32_t pictureRows, uint8_t* dst, size_t dstSize) const;
  // Packs `count` lines from `skip` on into a width x height YV12 picture (Y,
  // then V, then U at half width and (height + 1) / 2 rows), chroma from the
  // even lines and columns.
  void packYv12(uint32_t skip, uint32_t count, uint32_t width, uint32_t height, uint8_t* dst,
                size_t dstSize) const;

 private:
  enum class Result { Decoded, NotRaw, Failed };
  Result decodeRaw(const uint8_t* data, size_t size, uint32_t* lines, std::string& why);
  // Luma's sampling over chroma (1 or 2 each way) of the last raw decode.
  int hRatio_ = 1, vRatio_ = 1;
  bool planar_ = false;  // the last decode filled the planes (else the rows)

  std::unique_ptr<JpegDecompressor> jpeg_;
  uint32_t width_ = 0, height_ = 0;
  size_t stride_ = 0;  // of every plane: the width rounded up to whole MCUs
  std::vector<uint8_t> planes_[3];
  std::vector<JSAMPROW> planeRows_[3];  // a pointer per plane line, for libjpeg
  JfifRowBuffers rows_;
};

}  // namespace omfsrc
