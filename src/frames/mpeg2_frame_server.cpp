#include "frames/mpeg2_frame_server.h"

#include <algorithm>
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

bool Mpeg2FrameServer::locateStoredFrame(Mpeg2ByteSource& source, uint32_t n, StoredUnit& unit,
                                         std::string* error) {
  if (!spanChecked_) {
    spanChecked_ = true;
    if (!indexed_) span_ = detectConstantSpan(source, frameCount_);
    if (span_ != 0) firstFrameBytes_ = span_;
  }
  if (span_ != 0 && static_cast<int64_t>(n) < frameCount_) {
    // The same check as a decoding request makes: a sequence header where the
    // unit should start, else the stream is not what it looked like.
    const uint64_t start = static_cast<uint64_t>(n) * span_;
    uint8_t code[4] = {};
    if (source.read(start, code, sizeof code) == sizeof code && code[0] == 0 && code[1] == 0 &&
        code[2] == 1 && code[3] == 0xB3) {
      unit = StoredUnit{{start, start + span_}, n, true, 0};
      return true;
    }
    span_ = 0;
  }
  if (!indexed_) {
    index_ = scanMpeg2Stream(source, unitLimit_);
    indexed_ = true;
    if (!index_.units.empty()) firstFrameBytes_ = index_.units[0].end - index_.units[0].start;
  }
  if (displayOfUnit_.size() != index_.units.size()) {
    displayOfUnit_.assign(index_.units.size(), 0);
    reorderDelay_ = 0;
    for (uint32_t d = 0; d < index_.displayOrder.size(); ++d) {
      const uint32_t u = index_.displayOrder[d];
      if (u >= displayOfUnit_.size()) continue;
      displayOfUnit_[u] = d;
      if (u > d) reorderDelay_ = std::max<int32_t>(reorderDelay_, static_cast<int32_t>(u - d));
    }
  }
  if (n >= index_.units.size()) {
    *error = index_.units.empty()
                 ? format("MPEG-2 frame %u: no picture found in the media data", n)
                 : format("MPEG-2 frame %u: the media data holds only %zu pictures", n,
                          index_.units.size());
    return false;
  }
  const Mpeg2Unit& u = index_.units[n];
  if (!u.hasSlices) {
    *error = format("MPEG-2 frame %u: the picture has no picture data (damaged or truncated media)", n);
    return false;
  }
  // Units begin at the first sequence header, so the first one copied always
  // carries the headers a decoder needs.
  unit = StoredUnit{{u.start, u.end}, displayOfUnit_[n], u.type == Mpeg2PictureI, reorderDelay_};
  return true;
}

}  // namespace omfsrc
