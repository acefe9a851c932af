#include "frames/frame_source.h"

#include "frames/context_frame_source.h"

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

size_t packedPictureBytes(const PictureFormat& f) {
  const size_t w = f.width, h = f.height;
  switch (f.pixelType) {
    case PixelType::YUY2:
      return 2 * w * h;
    case PixelType::YV12:
      return w * h + 2 * (w / 2) * ((h + 1) / 2);
    case PixelType::BGR24:
    case PixelType::RGB24:
    case PixelType::YUV444P8:
      return 3 * w * h;
    case PixelType::BGR32:
    case PixelType::RGBA32:
      return 4 * w * h;
    case PixelType::YUV444P16:
      return 6 * w * h;
    case PixelType::YUV422P16:
      return 2 * (w * h + 2 * ((w + 1) / 2) * h);
    case PixelType::YUV422P8:
      return w * h + 2 * ((w + 1) / 2) * h;
  }
  return 0;
}

bool FrameSource::readStoredFrame(uint32_t, StoredFrame&) { return false; }

bool firstFieldOnTop(int32_t fieldOrder, uint32_t displayHeight) {
  if (fieldOrder == 0) return false;
  if (fieldOrder == -1) return displayHeight == 288;
  return true;
}

const FrameContext* frameContextOf(const FrameSource& source) {
  const auto* s = dynamic_cast<const ContextFrameSource*>(&source);
  return s != nullptr ? &s->context() : nullptr;
}

FrameContext* frameContextOf(FrameSource& source) {
  auto* s = dynamic_cast<ContextFrameSource*>(&source);
  return s != nullptr ? &s->context() : nullptr;
}

}  // namespace omfsrc
