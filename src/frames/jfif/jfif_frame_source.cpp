// Two-field JFIF media: the frame index read on the first request, each
// frame's one or two JPEG images decoded by libjpeg (jfif_frame.h).
#include "frames/jfif/jfif_frame_source.h"

#include <new>
#include <string>
#include <vector>

#include "frames/context_frame_source.h"
#include "frames/jfif/jfif_frame.h"
#include "frames/jpeg/jpeg_decompressor.h"

namespace omfsrc {

namespace {

class JfifFrameSource final : public FetchingFrameSource {
 public:
  JfifFrameSource(const StoredMedia& media, const FrameSourceOptions& options)
      : FetchingFrameSource(media, options, PixelType::YUY2) {
    c_.loadIndex = [](FrameContext& c) {
      if (loadFrameIndex(c)) return true;
      c.setError("Cannot read Jpeg Frame Index List");
      return false;
    };
  }

  bool openCodec() override {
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
    return copyJfifFrame(c_, frame, frameSize, n, out.bytes);
  }

  bool decodeFrame(uint32_t n, uint8_t* frame, uint32_t frameSize, uint8_t* dst,
                   size_t dstSize) override {
    return decodeJfifFrame(c_, frame, frameSize, n, dst, dstSize);
  }
};

}  // namespace

std::unique_ptr<FrameSource> makeJfifFrameSource(const StoredMedia& media,
                                                 const FrameSourceOptions& options) {
  return std::make_unique<JfifFrameSource>(media, options);
}

}  // namespace omfsrc
