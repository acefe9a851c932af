// DV25 media: each DIF frame fetched and decoded by the source's own
// DvDecoder (src/dv).
#include "frames/dv/dv_frame_source.h"

#include "dv/dv_decoder.h"
#include "frames/context_frame_source.h"

namespace omfsrc {

namespace {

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

  bool openCodec() override {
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

}  // namespace

std::unique_ptr<FrameSource> makeDvFrameSource(const StoredMedia& media,
                                               const FrameSourceOptions& options) {
  return std::make_unique<DvFrameSource>(media, options);
}

}  // namespace omfsrc
