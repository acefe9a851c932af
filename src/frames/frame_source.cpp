// The frame sources: one class per codec path over a FrameContext that holds
// all of the source's state.
#include "frames/frame_source.h"

#include <new>
#include <string>

// libmpeg2's header has no C++ linkage guard of its own.
extern "C" {
#include <mpeg2dec/mpeg2.h>
}

#include "dv/dv_decoder.h"
#include "frames/codec_paths.h"
#include "frames/frame_context.h"
#include "frames/frame_fetch.h"
#include "frames/jpeg_decompressor.h"
#include "frames/mpeg2_media.h"
#include "frames/stored_source.h"
#include "frames/uncompressed_frame.h"

namespace omfsrc {

const char* pixelTypeName(PixelType type) {
  switch (type) {
    case PixelType::YUY2:
      return "YUY2";
    case PixelType::YV12:
      return "YV12";
    case PixelType::BGR24:
      return "BGR24";
  }
  return "unknown";
}

namespace {

// The common part of every source: the context, the picture format from the
// descriptor, and the checks every request makes before its codec runs.
class ContextFrameSource : public FrameSource {
 public:
  ContextFrameSource(const StoredMedia& media, const FrameSourceOptions& options,
                     PixelType pixelType)
      : c_(media) {
    c_.fieldOrder = options.fieldOrder;
    c_.reportSink = options.report;
    c_.setError("%s", options.initialError.c_str());
    const MediaDescriptor& d = c_.descriptor;
    format_.width = d.DisplayWidth;
    const uint64_t rows = uint64_t{d.DisplayHeight} * (d.frameLayout == 2 ? 2 : 1);
    format_.height = rows > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(rows);
    format_.pixelType = pixelType;
    frameCount_ = d.frameCount > 0 ? d.frameCount : 0;
  }

  const char* error() const override { return c_.error(); }

  size_t pictureByteSize() const override {  // YUY2 (and BGR24 served as its bytes)
    return size_t{2} * format_.width * format_.height;
  }

  bool readFrame(uint32_t n, uint8_t* dst, size_t dstSize) final {
    const MediaDescriptor& d = c_.descriptor;
    if (d.frameCount <= static_cast<int64_t>(n)) {
      c_.setError("Requested frame %d is greater than Framecount %d", static_cast<int>(n),
                  static_cast<int>(static_cast<uint32_t>(d.frameCount)));
      return false;
    }
    // Every path writes the whole picture: refuse a destination it does not fit.
    const size_t needed = pictureByteSize();
    if (needed > 0 && (dst == nullptr || dstSize < needed)) {
      c_.setError("Frame buffer too small: %zu bytes needed, %zu given", needed,
                  dst == nullptr ? size_t{0} : dstSize);
      return false;
    }
    if (c_.firstFetchPending && !prepareMedia(c_, n)) return false;
    return decode(n, dst, dstSize);
  }

  // Test access to the working state.
  const FrameContext& context() const { return c_; }
  FrameContext& context() { return c_; }

 protected:
  // The codec's part of a request: range, destination and preparation are
  // checked already.
  virtual bool decode(uint32_t n, uint8_t* dst, size_t dstSize) = 0;

  FrameContext c_;
};

// Sources whose frames are read through the toolkit, one frame's bytes at a time.
class FetchingFrameSource : public ContextFrameSource {
 public:
  using ContextFrameSource::ContextFrameSource;

 protected:
  bool decode(uint32_t n, uint8_t* dst, size_t dstSize) final {
    uint32_t frameSize = 0;
    uint8_t* buffer = fetchFrameBytes(c_, n, &frameSize);
    if (buffer == nullptr) return false;
    return decodeFrame(n, buffer, frameSize, dst, dstSize);
  }
  // `frame` holds the frame's frameSize bytes (and is the source's to rewrite).
  virtual bool decodeFrame(uint32_t n, uint8_t* frame, uint32_t frameSize, uint8_t* dst,
                           size_t dstSize) = 0;
};

class UncompressedFrameSource final : public FetchingFrameSource {
 public:
  UncompressedFrameSource(const StoredMedia& media, const FrameSourceOptions& options)
      : FetchingFrameSource(media, options,
                            media.codecKind == CodecUncompressed ? PixelType::YUY2
                                                                 : PixelType::BGR24) {}

 private:
  bool decodeFrame(uint32_t, uint8_t* frame, uint32_t, uint8_t* dst, size_t dstSize) override {
    copyUncompressedFrame(c_.descriptor, c_.fieldOrder, frame, c_.frameByteSize, dst, dstSize);
    return true;
  }
};

class JfifFrameSource final : public FetchingFrameSource {
 public:
  JfifFrameSource(const StoredMedia& media, const FrameSourceOptions& options)
      : FetchingFrameSource(media, options, PixelType::YUY2) {}

  bool prepare() override {
    // Every failure leaves no half-made JPEG state behind: requests then find
    // no decompressor and no rows, and the message says why.
    auto fail = [&]() {
      c_.jpeg.reset();
      std::vector<std::vector<uint8_t>>().swap(c_.rowBuffers);
      return false;
    };
    std::string libjpegMessage;
    c_.jpeg = std::make_unique<JpegDecompressor>();
    if (!c_.jpeg->create(libjpegMessage)) {
      c_.setError("\nUnable to create jpeg decompression object\n");
      return fail();
    }
    // The walk and the catalogue refuse such sizes already; checked again so
    // that a source made from any StoredMedia stays bounded.
    const uint32_t width = c_.descriptor.StoredWidth;
    const uint32_t height = c_.descriptor.StoredHeight;
    if (width > kMaxJpegStoredDimension || height > kMaxJpegStoredDimension) {
      c_.setError("\nStored picture size %u x %u is too large (at most %u x %u)\n", width, height,
                  kMaxJpegStoredDimension, kMaxJpegStoredDimension);
      return fail();
    }
    try {
      std::vector<std::vector<uint8_t>> rows(height, std::vector<uint8_t>(size_t{3} * width));
      c_.rowBuffers.swap(rows);
    } catch (const std::bad_alloc&) {
      c_.setError("\nUnable to allocate the jpeg row buffers\n");
      return fail();
    }
    return true;
  }

 private:
  bool decodeFrame(uint32_t n, uint8_t* frame, uint32_t frameSize, uint8_t* dst,
                   size_t dstSize) override {
    storeSecondFieldStart(c_, frame, frameSize, n);
    return decodeJfifFrame(c_, frame, frameSize, n, dst, dstSize);
  }
};

class DvFrameSource final : public FetchingFrameSource {
 public:
  DvFrameSource(const StoredMedia& media, const FrameSourceOptions& options)
      : FetchingFrameSource(media, options, PixelType::YUY2),
        pal_(media.codecKind == CodecDvPal) {}

  size_t pictureByteSize() const override {
    return static_cast<size_t>(dv::kYuy2Pitch) * (pal_ ? dv::kHeight625 : dv::kHeight525);
  }

 private:
  bool decodeFrame(uint32_t, uint8_t* frame, uint32_t, uint8_t* dst, size_t) override {
    if (pal_) decoder_.decode625(frame, dst);
    else decoder_.decode525(frame, dst);
    return true;
  }

  bool pal_;
  dv::DvDecoder decoder_;  // its working picture is this source's alone
};

class Mpeg2FrameSource final : public ContextFrameSource {
 public:
  Mpeg2FrameSource(const StoredMedia& media, const FrameSourceOptions& options)
      : ContextFrameSource(media, options, PixelType::YV12) {}

  bool prepare() override {
    // The decoder reads the file itself: open the direct stream now.
    c_.rawFile.reset(std::fopen(c_.omfPath.c_str(), "rb"));
    // Only proves a decoder can be made; each decoding pass makes its own.
    mpeg2dec_t* probe = mpeg2_init();
    if (probe == nullptr) {
      c_.setError("\nCould not allocate an mpeg2 decoder object.\n");
      return false;
    }
    mpeg2_close(probe);
    return true;
  }

  size_t pictureByteSize() const override {
    // Y, then V and U at half width and half (rounded up) height.
    const uint64_t width = format_.width, rows = format_.height;
    return width * rows + 2 * (width / 2) * ((rows + 1) / 2);
  }

 private:
  bool decode(uint32_t n, uint8_t* dst, size_t dstSize) override {
    c_.firstFetchPending = false;
    c_.descriptor.FirstFrameOffset = 0;
    return decodeMpeg2Frame(c_, n, dst, dstSize);
  }
};

}  // namespace

const FrameContext* frameContextOf(const FrameSource& source) {
  const auto* s = dynamic_cast<const ContextFrameSource*>(&source);
  return s != nullptr ? &s->context() : nullptr;
}

FrameContext* frameContextOf(FrameSource& source) {
  auto* s = dynamic_cast<ContextFrameSource*>(&source);
  return s != nullptr ? &s->context() : nullptr;
}

std::unique_ptr<FrameSource> makeFrameSource(const StoredMedia& media,
                                             const FrameSourceOptions& options) {
  switch (media.codecKind) {
    case CodecJfif:
      return std::make_unique<JfifFrameSource>(media, options);
    case CodecDvNtsc:
    case CodecDvPal:
      return std::make_unique<DvFrameSource>(media, options);
    case CodecMpeg2:
      return std::make_unique<Mpeg2FrameSource>(media, options);
    case CodecJpeg:
    case CodecAjpg:
      return makeJpegMediaSource(media, options);
    case CodecTiffJpeg:
    case CodecTiffRgb:
      return makeTiffSource(media, options);
    default:
      return std::make_unique<UncompressedFrameSource>(media, options);
  }
}

}  // namespace omfsrc
