/*
 * Provides a scripted clip opener for tests. openScripted records the request in the one static
 * ReaderScript, then fails, throws or builds a ScriptedMedia as the script says. The ScriptedMedia
 * owns a ScriptedSource, whose readFrame records its arguments and then applies the scripted
 * failures or fills the buffer with patternByte values. Every clip shares that script, so tests
 * reset it between cases.
 */
#include "scripted_media.h"

#include <cstdio>
#include <new>

namespace omfsrc::testing {

ReaderScript& readerScript() {
  static ReaderScript script;
  return script;
}

// Assigning a fresh ReaderScript restores every default, recorded counters and throwOnRead
// included.
void resetReaderScript() { readerScript() = ReaderScript{}; }

size_t packedPictureBytes(CodecKind codecKind, const MediaDescriptor& d) {
  const size_t w = d.DisplayWidth;
  // frameLayout 2 doubles the height, so a 720x288 descriptor gives h = 576.
  const size_t h = size_t{d.DisplayHeight} * (d.frameLayout == 2 ? 2 : 1);
  switch (codecKind) {
    case CodecKind::DvNtsc: return 720 * 2 * 480;
    case CodecKind::DvPal: return 720 * 2 * 576;
    // YV12 is full-size luma plus two half-width chroma planes whose height is rounded up; 720x576
    // gives 414720 + 2*360*288 = 622080.
    case CodecKind::Mpeg2: return w * h + 2 * (w / 2) * ((h + 1) / 2);
    default: return 2 * w * h;  // YUY2 rows, also for the unknown codec
  }
}

namespace {

class ScriptedSource final : public FrameSource {
 public:
  ScriptedSource(CodecKind codecKind, const MediaDescriptor& d, int32_t order, std::string text)
      : codecKind_(codecKind), descriptor_(d), order_(order), text_(std::move(text)) {
    format_.width = d.DisplayWidth;
    format_.height = static_cast<uint32_t>(uint64_t{d.DisplayHeight} * (d.frameLayout == 2 ? 2 : 1));
    format_.pixelType = codecKind == CodecKind::Mpeg2     ? PixelType::YV12
                        : codecKind == CodecKind::Unknown ? PixelType::BGR24
                                                    : PixelType::YUY2;
    frameCount_ = d.frameCount;
  }
  size_t pictureByteSize() const override {
    const auto& s = readerScript();
    // A nonzero scripted pictureBytes overrides the layout size.
    return s.pictureBytes ? s.pictureBytes : packedPictureBytes(codecKind_, descriptor_);
  }
  // Like a decoder that always produces its whole picture, this writes
  // pictureByteSize() bytes whatever dstSize says: the clip must never hand it
  // a smaller buffer (ASan reports it when it does).
  bool readFrame(uint32_t n, uint8_t* dst, size_t dstSize) override {
    auto& s = readerScript();
    // Arguments are recorded before any scripted failure, so a test can inspect them even when the
    // read fails.
    s.fieldOrderAtRead = order_;
    s.lastDstSize = dstSize;
    s.lastDst = dst;
    if (s.throwOnRead) s.throwOnRead();
    if (s.failReadsWithoutText) return false;
    if (s.readsThrow) throw std::bad_alloc();
    if (static_cast<int64_t>(n) >= descriptor_.frameCount) {
      text_ = "Requested frame " + std::to_string(n) + " is greater than Framecount " +
              std::to_string(descriptor_.frameCount);
      return false;
    }
    const size_t bytes = pictureByteSize();
    for (size_t i = 0; i < bytes; ++i) dst[i] = patternByte(n, i);
    return true;
  }
  const char* error() const override { return text_.c_str(); }

 private:
  CodecKind codecKind_;
  MediaDescriptor descriptor_;
  int32_t order_;
  std::string text_;
};

class ScriptedMedia final : public host::ClipMedia {
 public:
  ScriptedMedia(const ReaderScript& s, int32_t order)
      : descriptor_(s.descriptor), source_(s.codecKind, s.descriptor, order, s.textAfterOpen) {}
  // Together with the count at the failed open, this gives one teardown per open attempt that
  // returns without throwing.
  ~ScriptedMedia() override { ++readerScript().teardowns; }
  const MediaDescriptor& descriptor() const override { return descriptor_; }
  FrameSource& source() override { return source_; }

 private:
  MediaDescriptor descriptor_;
  ScriptedSource source_;
};

std::unique_ptr<host::ClipMedia> openScripted(const host::ClipOpenRequest& request,
                                              std::string& error) {
  auto& s = readerScript();
  s.openedPath = request.path;
  s.mediaAsked = request.media;
  if (!request.reportPath.empty()) {
    ++s.openInfoCalls;
    s.infoName = request.reportPath;
  }
  if (s.openThrows) throw std::bad_alloc();
  // Any openResult other than 1 fails the open, and an empty openErrorText becomes "No Error".
  if (s.openResult != 1) {
    ++s.teardowns;  // the library's file goes with the failed open
    error = s.openErrorText.empty() ? "No Error" : s.openErrorText;
    return nullptr;
  }
  return std::make_unique<ScriptedMedia>(s, request.order);
}

}  // namespace

const host::ClipOpener& scriptedOpener() {
  static const host::ClipOpener opener = openScripted;
  return opener;
}

}  // namespace omfsrc::testing
