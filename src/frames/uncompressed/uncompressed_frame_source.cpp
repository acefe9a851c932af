// Uncompressed 4:2:2 media ("AUNC" 8-bit, and media of an unknown codec, served
// as BGR24 bytes): full frames read straight into the picture, others copied
// field by field from the fetch buffer (uncompressed_frame.h).
#include "frames/uncompressed/uncompressed_frame_source.h"

#include "frames/context_frame_source.h"
#include "frames/uncompressed/uncompressed_frame.h"

namespace omfsrc {

namespace {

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

}  // namespace

std::unique_ptr<FrameSource> makeUncompressedFrameSource(const StoredMedia& media,
                                                         const FrameSourceOptions& options) {
  return std::make_unique<UncompressedFrameSource>(media, options);
}

}  // namespace omfsrc
