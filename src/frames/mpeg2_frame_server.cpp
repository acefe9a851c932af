#include "frames/mpeg2_frame_server.h"

#include <cstdio>

namespace omfsrc {

namespace {

std::string format(const char* fmt, auto... args) {
  char text[256];
  std::snprintf(text, sizeof text, fmt, args...);
  return text;
}

}  // namespace

bool Mpeg2FrameServer::serveBySpan(Mpeg2ByteSource& source, uint32_t n, const Yv12Geometry& g,
                                   uint8_t* dst, mpeg2dec_s** decoderSlot, bool* noDecoder) {
  const uint64_t start = static_cast<uint64_t>(n) * span_;
  uint8_t code[4] = {};
  if (source.read(start, code, sizeof code) != sizeof code || code[0] != 0 || code[1] != 0 ||
      code[2] != 1 || code[3] != 0xB3) {
    return false;
  }
  Mpeg2DecodePlan plan;
  plan.ranges.push_back({start, start + span_});
  plan.targetOutput = 0;
  plan.expectedType = Mpeg2PictureI;
  lastRequestOffset_ = start;
  const Mpeg2PassResult result = runMpeg2Pass(source, plan, g, dst, decoderSlot, nullptr, &buffers_);
  *noDecoder = result == Mpeg2PassResult::NoDecoder;
  return result == Mpeg2PassResult::Copied;
}

bool Mpeg2FrameServer::serve(Mpeg2ByteSource& source, uint32_t n, const Yv12Geometry& g,
                             uint8_t* dst, std::string* error, mpeg2dec_s** decoderSlot) {
  static const char* const kNoDecoder = "\nCould not allocate an mpeg2 decoder object.\n";
  if (!spanChecked_) {
    spanChecked_ = true;
    if (!indexed_) span_ = detectConstantSpan(source, frameCount_);
    if (span_ != 0) firstFrameBytes_ = span_;
  }
  if (span_ != 0 && static_cast<int64_t>(n) < frameCount_) {
    bool noDecoder = false;
    if (serveBySpan(source, n, g, dst, decoderSlot, &noDecoder)) return true;
    if (noDecoder) {
      *error = kNoDecoder;
      return false;
    }
    // Not the stream it looked like: from now on frames come from the index.
    span_ = 0;
  }
  if (!indexed_) {
    index_ = scanMpeg2Stream(source, unitLimit_);
    indexed_ = true;
    if (!index_.units.empty()) firstFrameBytes_ = index_.units[0].end - index_.units[0].start;
  }
  if (n >= index_.frameCount()) {
    *error = index_.units.empty()
                 ? format("MPEG-2 frame %u: no picture found in the media data", n)
                 : format("MPEG-2 frame %u: the media data holds only %zu pictures", n,
                          index_.frameCount());
    return false;
  }
  if (!index_.units[index_.displayOrder[n]].hasSlices) {
    *error = format("MPEG-2 frame %u: the picture has no picture data (damaged or truncated media)", n);
    return false;
  }
  const Mpeg2DecodePlan plan = planMpeg2Frame(index_, n);
  lastRequestOffset_ = plan.ranges.empty() ? 0 : plan.ranges.front().start;
  switch (runMpeg2Pass(source, plan, g, dst, decoderSlot, nullptr, &buffers_)) {
    case Mpeg2PassResult::Copied:
      return true;
    case Mpeg2PassResult::NoDecoder:
      *error = kNoDecoder;
      return false;
    case Mpeg2PassResult::WrongPicture:
      *error = format("MPEG-2 frame %u: the stream does not decode to this frame (damaged or "
                      "missing reference pictures)", n);
      return false;
    case Mpeg2PassResult::NoPicture:
      break;
  }
  *error = format("MPEG-2 frame %u: no complete picture could be decoded", n);
  return false;
}

}  // namespace omfsrc
