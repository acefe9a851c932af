// MPEG-2 media: the stream read by the source itself and decoded by libmpeg2
// (mpeg2_frame.h).
#include "frames/mpeg2/mpeg2_frame_source.h"

// libmpeg2's header has no C++ linkage guard of its own.
extern "C" {
#include <mpeg2dec/mpeg2.h>
}

#include "frames/context_frame_source.h"
#include "frames/mpeg2/mpeg2_frame.h"
#include "frames/mpeg2/mpeg2_frame_decoder.h"

namespace omfsrc {

namespace {

class Mpeg2FrameSource final : public ContextFrameSource {
 public:
  Mpeg2FrameSource(const StoredMedia& media, const FrameSourceOptions& options)
      : ContextFrameSource(media, options, PixelType::YV12), nativeChroma_(options.nativeChroma) {
    // The stream is found and read by the MPEG-2 path itself: no fetch, no
    // relocation, no first-request preparation.
    c_.firstFetchPending = false;
    c_.descriptor.FirstFrameOffset = 0;
  }

  bool openCodec() override {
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
    return readMpeg2StoredFrame(c_, n, out);
  }

  bool decode(uint32_t n, uint8_t* dst, size_t dstSize) override {
    return decodeMpeg2Frame(c_, n, dst, dstSize, planar422());
  }

  bool planar422() const { return format_.pixelType == PixelType::YUV422P8; }
};

}  // namespace

std::unique_ptr<FrameSource> makeMpeg2FrameSource(const StoredMedia& media,
                                                  const FrameSourceOptions& options) {
  return std::make_unique<Mpeg2FrameSource>(media, options);
}

}  // namespace omfsrc
