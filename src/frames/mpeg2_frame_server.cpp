#include "frames/mpeg2_frame_server.h"

#include <algorithm>
#include <cstdio>

extern "C" {
#include <mpeg2dec/mpeg2.h>
}

namespace omfsrc {

namespace {

std::string format(const char* fmt, auto... args) {
  char text[256];
  std::snprintf(text, sizeof text, fmt, args...);
  return text;
}

// A kept decoder takes at most this many picture buffer sets (one per
// sequence of another picture size) before it is started afresh, which lets
// it reuse them.
constexpr size_t kMaxBufferSets = 4;

}  // namespace

std::string Mpeg2FrameServer::tooLargeText(uint32_t n, const Mpeg2Geometry& g) const {
  const Mpeg2PictureBuffers::CodedSize coded = buffers_.refused();
  if (g.storedWidth == 0 || g.storedHeight == 0) {
    return format("MPEG-2 frame %u: the stream codes a %ux%u picture, larger than the %ux%u picture "
                  "served", n, coded.width, coded.height, g.width, g.height);
  }
  return format("MPEG-2 frame %u: the stream codes a %ux%u picture, larger than the %ux%u frame "
                "the descriptor stores", n, coded.width, coded.height, g.storedWidth, g.storedHeight);
}

bool Mpeg2FrameServer::serveBySpan(Mpeg2ByteSource& source, uint32_t n, const Mpeg2Geometry& g,
                                   uint8_t* dst, mpeg2dec_s** decoderSlot, bool* noDecoder,
                                   bool* tooLarge) {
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
  live_ = false;
  const Mpeg2PassResult result =
      runMpeg2Pass(source, plan, g, dst, decoderSlot, nullptr, &buffers_, &decoder_);
  *noDecoder = result == Mpeg2PassResult::NoDecoder;
  *tooLarge = result == Mpeg2PassResult::TooLarge;
  return result == Mpeg2PassResult::Copied;
}

bool Mpeg2FrameServer::serve(Mpeg2ByteSource& source, uint32_t n, const Mpeg2Geometry& g,
                             uint8_t* dst, std::string* error, mpeg2dec_s** decoderSlot) {
  static const char* const kNoDecoder = "\nCould not allocate an mpeg2 decoder object.\n";
  if (!spanChecked_) {
    spanChecked_ = true;
    if (!indexed_) span_ = detectConstantSpan(source, frameCount_);
    if (span_ != 0) firstFrameBytes_ = span_;
  }
  if (span_ != 0 && static_cast<int64_t>(n) < frameCount_) {
    bool noDecoder = false;
    bool tooLarge = false;
    if (serveBySpan(source, n, g, dst, decoderSlot, &noDecoder, &tooLarge)) return true;
    if (noDecoder) {
      *error = kNoDecoder;
      return false;
    }
    if (tooLarge) {
      *error = tooLargeText(n, g);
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
  switch (serveOnward(source, n, plan, g, dst, decoderSlot)) {
    case Mpeg2PassResult::Copied:
      return true;
    case Mpeg2PassResult::NoDecoder:
      *error = kNoDecoder;
      return false;
    case Mpeg2PassResult::WrongPicture:
      *error = format("MPEG-2 frame %u: the stream does not decode to this frame (damaged or "
                      "missing reference pictures)", n);
      return false;
    case Mpeg2PassResult::TooLarge:
      *error = tooLargeText(n, g);
      return false;
    case Mpeg2PassResult::NoPicture:
      break;
  }
  *error = format("MPEG-2 frame %u: no complete picture could be decoded", n);
  return false;
}

void Mpeg2FrameServer::mapDisplayNumbers() {
  if (displayOfUnit_.size() == index_.units.size()) return;
  displayOfUnit_.assign(index_.units.size(), 0);
  reorderDelay_ = 0;
  for (uint32_t d = 0; d < index_.displayOrder.size(); ++d) {
    const uint32_t u = index_.displayOrder[d];
    if (u >= displayOfUnit_.size()) continue;
    displayOfUnit_[u] = d;
    if (u > d) reorderDelay_ = std::max<int32_t>(reorderDelay_, static_cast<int32_t>(u - d));
  }
}

Mpeg2PassResult Mpeg2FrameServer::serveOnward(Mpeg2ByteSource& source, uint32_t n,
                                              const Mpeg2DecodePlan& plan, const Mpeg2Geometry& g,
                                              uint8_t* dst, mpeg2dec_s** decoderSlot) {
  mapDisplayNumbers();
  lastRequestOffset_ = feeding_.start;
  // Going on is right when frame n is still to come and its decoding would
  // start no later than the decoder stands: every reference n needs is then
  // fed or yet to be fed, and B units are left out only when shown before the
  // frame asked for.
  const bool onward = live_ && decoder_ && static_cast<int64_t>(n) > lastOutput_ &&
                      plan.firstUnit <= nextUnit_;
  for (int attempt = onward ? 0 : 1; attempt < 2; ++attempt) {
    if (attempt == 1) {
      if (decoder_) {
        resetMpeg2Decoder(decoder_.get());
      } else {
        decoder_ = createMpeg2Decoder();
        if (!decoder_) return Mpeg2PassResult::NoDecoder;
      }
      buffers_.beginPass();
      expected_.clear();
      heldReference_ = -1;
      lastOutput_ = -1;
      endFed_ = false;
      nextUnit_ = plan.firstUnit;
      const Mpeg2Unit& first = index_.units[plan.firstUnit];
      feeding_ = first.startsWithSequenceHeader ? Mpeg2ByteRange{}
                                                : index_.sequenceHeaders[first.sequenceHeader];
      lastRequestOffset_ = plan.ranges.empty() ? 0 : plan.ranges.front().start;
      live_ = true;
    }
    mpeg2dec_s* const decoder = decoder_.get();
    if (decoderSlot) *decoderSlot = decoder;
    const Mpeg2PassResult result = decodeOnward(source, n, g, dst);
    if (decoderSlot) *decoderSlot = nullptr;
    if (result == Mpeg2PassResult::Copied || result == Mpeg2PassResult::TooLarge) {
      if (result == Mpeg2PassResult::TooLarge) live_ = false;
      return result;
    }
    live_ = false;
    // The plan's own pass, as a last resort: what it decodes is exactly the
    // frame's references and the frame, ended by a sequence end code.
    if (attempt == 1) {
      return runMpeg2Pass(source, plan, g, dst, decoderSlot, nullptr, &buffers_, &decoder_);
    }
  }
  return Mpeg2PassResult::NoPicture;
}

bool Mpeg2FrameServer::nextUnitToFeed(uint32_t n) {
  while (nextUnit_ < index_.units.size()) {
    const uint32_t k = nextUnit_++;
    const Mpeg2Unit& unit = index_.units[k];
    const uint32_t d = displayOfUnit_[k];
    if (!unit.isReference() && (d < n || !unit.hasSlices)) continue;
    // Decoders output a B unit when it is decoded and a reference when the
    // next reference arrives (deriveDisplayOrder's rule).
    if (unit.isReference()) {
      if (heldReference_ >= 0) expected_.push_back(static_cast<uint32_t>(heldReference_));
      heldReference_ = d;
    } else {
      expected_.push_back(d);
    }
    feeding_ = {unit.start, unit.end};
    return true;
  }
  return false;
}

Mpeg2PassResult Mpeg2FrameServer::decodeOnward(Mpeg2ByteSource& source, uint32_t n,
                                               const Mpeg2Geometry& g, uint8_t* dst) {
  // After the last unit: without a start code behind it the decoder cannot
  // know the last picture is complete, and it outputs the last reference only
  // when the sequence ends.
  static uint8_t sequenceEnd[4] = {0x00, 0x00, 0x01, 0xB7};
  mpeg2dec_s* const decoder = decoder_.get();
  const mpeg2_info_t* info = mpeg2_info(decoder);
  for (;;) {
    const mpeg2_state_t state = mpeg2_parse(decoder);
    buffers_.noteDecoding(*info);
    if (state == STATE_BUFFER) {
      if (feeding_.start >= feeding_.end && !nextUnitToFeed(n)) {
        if (endFed_) return Mpeg2PassResult::NoPicture;
        mpeg2_buffer(decoder, sequenceEnd, sequenceEnd + sizeof sequenceEnd);
        endFed_ = true;
        if (heldReference_ >= 0) expected_.push_back(static_cast<uint32_t>(heldReference_));
        heldReference_ = -1;
        continue;
      }
      const size_t want = static_cast<size_t>(std::min<uint64_t>(feed_.size(), feeding_.end - feeding_.start));
      const size_t got = source.read(feeding_.start, feed_.data(), want);
      if (got == 0) {
        feeding_.start = feeding_.end;  // unreadable: go on with the next unit
        continue;
      }
      mpeg2_buffer(decoder, feed_.data(), feed_.data() + got);
      feeding_.start += got;
      continue;
    }
    if (state == STATE_SEQUENCE) {
      if (buffers_.used() >= kMaxBufferSets) return Mpeg2PassResult::NoPicture;
      if (!buffers_.provide(decoder, *info->sequence, g)) return Mpeg2PassResult::TooLarge;
      continue;
    }
    if (state != STATE_SLICE && state != STATE_END && state != STATE_INVALID_END) continue;
    if (info->display_fbuf == nullptr || info->sequence == nullptr) continue;
    if (expected_.empty()) return Mpeg2PassResult::WrongPicture;
    const uint32_t d = expected_.front();
    expected_.pop_front();
    if (d >= index_.displayOrder.size() || d > n) return Mpeg2PassResult::WrongPicture;
    const Mpeg2Unit& unit = index_.units[index_.displayOrder[d]];
    if (const mpeg2_picture_t* picture = info->display_picture) {
      if ((picture->flags & PIC_MASK_CODING_TYPE) != unit.type ||
          picture->temporal_reference != unit.temporalReference) {
        return Mpeg2PassResult::WrongPicture;
      }
    }
    lastOutput_ = d;
    if (d < n) continue;
    copyDecodedPicture(displayedPlanes(decoder), g, dst);
    return Mpeg2PassResult::Copied;
  }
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
  mapDisplayNumbers();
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
