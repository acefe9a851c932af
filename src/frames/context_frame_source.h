// The base of the sources that work over a FrameContext (uncompressed, JFIF,
// DV, MPEG-2): the picture format from the descriptor, and the checks every
// request makes before its codec runs.  FetchingFrameSource adds the frame
// fetch (frame_fetch.h) for the codecs whose frames it reads one at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frames/frame_context.h"
#include "frames/frame_fetch.h"
#include "frames/frame_source.h"

namespace omfsrc {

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
    if (!open()) return false;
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
    if (!open()) return false;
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

}  // namespace omfsrc
