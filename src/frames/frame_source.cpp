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
#include "frames/mpeg2_frame_decoder.h"
#include "frames/mpeg2_media.h"
#include "frames/raw_picture_source.h"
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
    case PixelType::BGR32:
      return "BGR32";
    case PixelType::RGB24:
      return "RGB24";
    case PixelType::RGBA32:
      return "RGBA32";
    case PixelType::YUV444P8:
      return "YUV444P8";
    case PixelType::YUV444P16:
      return "YUV444P16";
    case PixelType::YUV422P16:
      return "YUV422P16";
    case PixelType::YUV422P8:
      return "YUV422P8";
  }
  return "unknown";
}

bool FrameSource::readStoredFrame(uint32_t, StoredFrame&) { return false; }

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

  bool readStoredFrame(uint32_t n, StoredFrame& out) override {
    if (storedEssence() == StoredEssence::None) {
      c_.setError("%s", c_.codecKind == CodecKind::Uncompressed
                            ? "uncompressed media keep no coded frames to copy"
                            : "the media's codec is unknown: its frames cannot be copied");
      return false;
    }
    if (c_.descriptor.frameCount <= static_cast<int64_t>(n)) {
      c_.setError("Requested frame %u is beyond the frame count %lld", n,
                  static_cast<long long>(c_.descriptor.frameCount));
      return false;
    }
    if (c_.firstFetchPending && !prepareMedia(c_, n)) return false;
    out.displayNumber = n;
    out.key = true;
    out.reorderDelay = 0;
    return copyStored(n, out);
  }

  // Test access to the working state.
  const FrameContext& context() const { return c_; }
  FrameContext& context() { return c_; }

 protected:
  // The codec's part of a request: range, destination and preparation are
  // checked already.
  virtual bool decode(uint32_t n, uint8_t* dst, size_t dstSize) = 0;
  // The codec's part of readStoredFrame, for sources with a stored essence.
  virtual bool copyStored(uint32_t, StoredFrame&) { return false; }

  FrameContext c_;
};

// Sources whose frames are read through the toolkit, one frame's bytes at a time.
class FetchingFrameSource : public ContextFrameSource {
 public:
  using ContextFrameSource::ContextFrameSource;

 protected:
  bool decode(uint32_t n, uint8_t* dst, size_t dstSize) override {
    uint32_t frameSize = 0;
    uint8_t* buffer = fetchFrameBytes(c_, n, &frameSize);
    if (buffer == nullptr) return false;
    return decodeFrame(n, buffer, frameSize, dst, dstSize);
  }
  // One frame's bytes, all of them: a copy must not pass on the zeros that
  // stand in for bytes a short read did not deliver.
  const uint8_t* fetchWholeFrame(uint32_t n, uint32_t* frameSize) {
    const uint8_t* buffer = fetchFrameBytes(c_, n, frameSize);
    if (buffer != nullptr && c_.lastStatus != 0) {
      c_.setError("Frame %u: the media data ends before the frame does (toolkit status %d)", n,
                  static_cast<int>(c_.lastStatus));
      return nullptr;
    }
    return buffer;
  }
  // `frame` holds the frame's frameSize bytes (and is the source's to rewrite).
  virtual bool decodeFrame(uint32_t n, uint8_t* frame, uint32_t frameSize, uint8_t* dst,
                           size_t dstSize) = 0;
};

class UncompressedFrameSource final : public FetchingFrameSource {
 public:
  UncompressedFrameSource(const StoredMedia& media, const FrameSourceOptions& options)
      : FetchingFrameSource(media, options,
                            media.codecKind == CodecKind::Uncompressed ? PixelType::YUY2
                                                                 : PixelType::BGR24) {}

 private:
  bool decode(uint32_t n, uint8_t* dst, size_t dstSize) override {
    // Full frames go straight from the file into the picture.
    if (readUncompressedFrameDirect(c_, n, dst, dstSize)) return true;
    return FetchingFrameSource::decode(n, dst, dstSize);
  }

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

  StoredEssence storedEssence() const override { return codecFacts(c_.codecKind).storedEssence; }

 private:
  bool copyStored(uint32_t n, StoredFrame& out) override {
    uint32_t frameSize = 0;
    const uint8_t* frame = fetchWholeFrame(n, &frameSize);
    if (frame == nullptr) return false;
    storeSecondFieldStart(c_, frame, frameSize, n);
    return copyJfifFrame(c_, frame, frameSize, n, out.bytes);
  }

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
        system_(media.codecKind == CodecKind::DvPal ? dv::DvSystem::Dv625_420 : dv::DvSystem::Dv525_411) {}

  // The descriptor tells 625/50 from 525/60 but not how a 625/50 frame is
  // laid out: editors stored both IEC 61834 DV (4:2:0) and DVCPRO25 (4:1:1) as
  // "DV/C". The first frame's DIF header says which; every frame of the media
  // is decoded as that one says, so that one damaged header cannot scramble
  // its frame. Both come out as 720x576 YUY2 (4:1:1 to 4:2:2 loses nothing),
  // so the format the host was given stays as it is.
  StreamFieldOrder streamFieldOrder() override {
    return codecFacts(c_.codecKind).fieldOrder == FieldOrderRule::BottomFirst
               ? StreamFieldOrder::BottomFirst
               : StreamFieldOrder::Unknown;
  }

  bool prepare() override {
    if (system_ == dv::DvSystem::Dv525_411 || frameCount_ <= 0) return true;
    if (c_.firstFetchPending && !prepareMedia(c_, 0)) return false;
    uint32_t size = 0;
    const uint8_t* first = fetchFrameBytes(c_, 0, &size);
    if (first == nullptr) return false;
    if (size >= 5 && dv::systemOfDifHeader(first) == dv::DvSystem::Dv625_411)
      system_ = dv::DvSystem::Dv625_411;
    return true;
  }

  size_t pictureByteSize() const override {
    return static_cast<size_t>(dv::kYuy2Pitch) * dv::heightOf(system_);
  }

  StoredEssence storedEssence() const override { return codecFacts(c_.codecKind).storedEssence; }
  StoredSampling storedSampling() const override {
    return system_ == dv::DvSystem::Dv625_420 ? StoredSampling::Yuv420 : StoredSampling::Yuv411;
  }

 private:
  bool copyStored(uint32_t n, StoredFrame& out) override {
    uint32_t frameSize = 0;
    const uint8_t* frame = fetchWholeFrame(n, &frameSize);
    if (frame == nullptr) return false;
    out.bytes.assign(frame, frame + frameSize);
    return true;
  }

  bool decodeFrame(uint32_t, uint8_t* frame, uint32_t, uint8_t* dst, size_t) override {
    decoder_.decode(system_, frame, dst);
    return true;
  }

  dv::DvSystem system_;
  dv::DvDecoder decoder_;  // its working picture is this source's alone
};

class Mpeg2FrameSource final : public ContextFrameSource {
 public:
  Mpeg2FrameSource(const StoredMedia& media, const FrameSourceOptions& options)
      : ContextFrameSource(media, options, PixelType::YV12), nativeChroma_(options.nativeChroma) {}

  bool prepare() override {
    // The stream is read from the file directly: open it now, for the
    // source's life.  When it cannot be opened the stream is read through
    // the toolkit instead, so that is no failure here.
    c_.openRawFile();
    // Only proves a decoder can be made; the first request makes the one kept.
    mpeg2dec_t* probe = mpeg2_init();
    if (probe == nullptr) {
      c_.setError("\nCould not allocate an mpeg2 decoder object.\n");
      return false;
    }
    mpeg2_close(probe);
    // The picture type is settled here, before anyone asks for format():
    // the stream's first sequence says whether its chroma has every row.
    if (nativeChroma_ && streamStart().chromaFormat == 2) format_.pixelType = PixelType::YUV422P8;
    return true;
  }

 private:
  const Mpeg2StreamStart& streamStart() {
    if (!probed_) {
      probed_ = true;
      if (frameCount_ > 0) start_ = probeMpeg2Stream(c_);
    }
    return start_;
  }

  bool nativeChroma_;
  bool probed_ = false;
  Mpeg2StreamStart start_;

 public:

  size_t pictureByteSize() const override {
    return static_cast<size_t>(mpeg2PictureBytes({format_.width, format_.height, 0, planar422()}));
  }

  StoredEssence storedEssence() const override { return codecFacts(c_.codecKind).storedEssence; }

  StreamFieldOrder streamFieldOrder() override { return streamStart().fieldOrder; }

 private:
  bool copyStored(uint32_t n, StoredFrame& out) override {
    c_.firstFetchPending = false;
    c_.descriptor.FirstFrameOffset = 0;
    return readMpeg2StoredFrame(c_, n, out);
  }

  bool decode(uint32_t n, uint8_t* dst, size_t dstSize) override {
    c_.firstFetchPending = false;
    c_.descriptor.FirstFrameOffset = 0;
    return decodeMpeg2Frame(c_, n, dst, dstSize, planar422());
  }

  bool planar422() const { return format_.pixelType == PixelType::YUV422P8; }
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
    case CodecKind::Jfif:
      return std::make_unique<JfifFrameSource>(media, options);
    case CodecKind::DvNtsc:
    case CodecKind::DvPal:
      return std::make_unique<DvFrameSource>(media, options);
    case CodecKind::Mpeg2:
      return std::make_unique<Mpeg2FrameSource>(media, options);
    case CodecKind::RawCdci:
    case CodecKind::Rgba:
      return makeRawPictureSource(media, options);
    case CodecKind::Jpeg:
    case CodecKind::Ajpg:
      return makeJpegMediaSource(media, options);
    case CodecKind::TiffJpeg:
    case CodecKind::TiffRgb:
      return makeTiffSource(media, options);
    default:
      return std::make_unique<UncompressedFrameSource>(media, options);
  }
}

}  // namespace omfsrc
