#include "frames/mpeg2/mpeg2_frame_decoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <mpeg2dec/mpeg2.h>
}

namespace omfsrc {

namespace {

// Video-range black, written where the descriptor's picture area has no
// decoded samples.
constexpr uint8_t kBlackLuma = 16;
constexpr uint8_t kBlackChroma = 128;

// Each read hands the decoder at most this many bytes, so a pass reads little
// past the end of the picture it needs.
constexpr size_t kFeedSize = 4096;

// Runs at static initialisation, before anything in this program can create
// a decoder (which would fix the acceleration to whatever the CPU offers).
const uint32_t kPinnedAcceleration = pinMpeg2Acceleration();

// Source row of a plane of `planeRows` rows for luma row `lumaRow` of a
// picture of `lumaRows` rows, or -1 when there is none.
int64_t planeRowFor(int64_t lumaRow, uint32_t lumaRows, uint32_t planeRows) {
  if (lumaRow < 0 || lumaRow >= static_cast<int64_t>(lumaRows)) return -1;
  const int64_t row = lumaRow * planeRows / lumaRows;
  return row < static_cast<int64_t>(planeRows) ? row : -1;
}

// Chroma plane size of the output picture.
uint32_t outChromaWidth(const Mpeg2Geometry& g) { return g.planar422 ? (g.width + 1) / 2 : g.width / 2; }
uint32_t outChromaRows(const Mpeg2Geometry& g) { return g.planar422 ? g.height : (g.height + 1) / 2; }

void copyChromaPlane(const uint8_t* plane, const DecodedPlanes& p, const Mpeg2Geometry& g,
                     uint8_t* out) {
  const uint32_t outWidth = outChromaWidth(g);
  const uint32_t outRows = outChromaRows(g);
  const int64_t rowStep = g.planar422 ? 1 : 2;  // luma rows per output chroma row
  const int64_t rowOffset = 2 * static_cast<int64_t>(g.lineOffset);
  const bool halfWidth = static_cast<uint64_t>(p.chromaWidth) * 2 == p.width;
  for (uint32_t j = 0; j < outRows; ++j, out += outWidth) {
    const int64_t srcRow = planeRowFor(rowStep * j + rowOffset, p.height, p.chromaHeight);
    if (srcRow < 0 || plane == nullptr || p.chromaWidth == 0) {
      std::memset(out, kBlackChroma, outWidth);
      continue;
    }
    const uint8_t* src = plane + static_cast<size_t>(srcRow) * p.chromaWidth;
    if (halfWidth) {
      const uint32_t n = std::min(outWidth, p.chromaWidth);
      std::memcpy(out, src, n);
      std::memset(out + n, kBlackChroma, outWidth - n);
      continue;
    }
    // Other chroma widths (4:4:4, 4:1:1): sample the column over luma column 2x.
    for (uint32_t x = 0; x < outWidth; ++x) {
      const uint64_t lumaColumn = 2 * static_cast<uint64_t>(x);
      out[x] = lumaColumn < p.width ? src[lumaColumn * p.chromaWidth / p.width] : kBlackChroma;
    }
  }
}

}  // namespace

#if defined(__x86_64__)
static_assert(kMpeg2Acceleration == (MPEG2_ACCEL_X86_MMX | MPEG2_ACCEL_X86_MMXEXT | MPEG2_ACCEL_X86_SSE2));
#endif

uint32_t pinMpeg2Acceleration() {
  static const uint32_t accel = mpeg2_accel(kMpeg2Acceleration);
  return accel;
}

void Mpeg2DecoderCloser::operator()(mpeg2dec_s* decoder) const noexcept {
  if (decoder) mpeg2_close(decoder);
}

Mpeg2DecoderPtr createMpeg2Decoder() {
  (void)kPinnedAcceleration;
  pinMpeg2Acceleration();
  return Mpeg2DecoderPtr(mpeg2_init());
}

void Mpeg2PictureBuffers::beginPass() {
  used_ = 0;
  passLuma_ = passChroma_ = 0;
}

namespace {

// The largest coded picture a media may hold: its stored frame rounded up to
// whole macroblocks (two rows of them for field pictures), within the limit.
struct MaxCoded {
  uint64_t width = 0, height = 0;
};
MaxCoded maxCodedSize(const Mpeg2Geometry& g) {
  const uint64_t storedWidth = g.storedWidth != 0 ? g.storedWidth : g.width;
  // Without a stored height, the lines the picture covers: lineOffset field
  // lines above it, then its own.
  const uint64_t storedHeight =
      g.storedHeight != 0 ? g.storedHeight : g.height + 2 * uint64_t{static_cast<uint32_t>(std::max(g.lineOffset, 0))};
  return {std::min<uint64_t>((storedWidth + 15) / 16 * 16, kMaxMpeg2CodedDimension),
          std::min<uint64_t>((storedHeight + 31) / 32 * 32, kMaxMpeg2CodedDimension)};
}

}  // namespace

bool mpeg2SequenceFits(const Mpeg2Geometry& g, uint32_t codedWidth, uint32_t codedHeight) {
  const MaxCoded max = maxCodedSize(g);
  return codedWidth != 0 && codedHeight != 0 && codedWidth <= max.width && codedHeight <= max.height;
}

bool Mpeg2PictureBuffers::provide(mpeg2dec_s* decoder, const mpeg2_sequence_s& sequence,
                                  const Mpeg2Geometry& g) {
  // picture_width/height are the coded sizes as the headers give them;
  // width/height (what the buffers hold) are those rounded up to macroblocks.
  if (!mpeg2SequenceFits(g, sequence.picture_width, sequence.picture_height) ||
      !mpeg2SequenceFits(g, sequence.width, sequence.height)) {
    refused_ = {sequence.picture_width, sequence.picture_height};
    return false;
  }
  const size_t luma = size_t{sequence.width} * sequence.height;
  const size_t chroma = size_t{sequence.chroma_width} * sequence.chroma_height;
  // A stream whose sequence changes its picture size or chroma format within
  // one pass is damaged (the media's pictures are of one size): libmpeg2
  // would predict the new sequence's pictures from references of the old
  // layout and read far outside them (found by the mpeg2_scan fuzzer). The
  // pass stops there.
  if (used_ > 0 && (luma != passLuma_ || chroma != passChroma_)) {
    refused_ = {sequence.picture_width, sequence.picture_height};
    return false;
  }
  passLuma_ = luma;
  passChroma_ = chroma;
  // Each plane starts on a 16-byte boundary, as in libmpeg2's own buffers.
  const size_t lumaPadded = (luma + 15) & ~size_t{15};
  const size_t chromaPadded = (chroma + 15) & ~size_t{15};
  // Every buffer holds the largest picture the media may code, three full
  // planes (4:4:4), whatever this sequence needs. A stream can change its
  // sequence (size or chroma format) between pictures, and libmpeg2 may
  // still write a new sequence's picture through a reference buffer handed
  // out for the previous one: sized for that sequence alone, the write ran
  // past the buffer (found by the mpeg2_scan fuzzer; libmpeg2 is not
  // instrumented, so it showed only as a corrupted heap).
  const MaxCoded max = maxCodedSize(g);
  const size_t fullPlane = ((max.width * max.height) + 15) & ~size_t{15};
  const size_t bytes = 3 * std::max(fullPlane, std::max(lumaPadded, chromaPadded)) + 15;
  for (int i = 0; i < 3; ++i, ++used_) {
    if (used_ == sets_.size()) sets_.emplace_back();
    Set& set = sets_[used_];
    if (set.bytes < bytes) {
      set.block = std::make_unique_for_overwrite<uint8_t[]>(bytes);
      set.bytes = bytes;
      set.written = true;
    }
    // Another layout in the same block: what was black is not black there.
    if (set.luma != luma || set.chroma != chroma) {
      set.luma = luma;
      set.chroma = chroma;
      set.written = true;
    }
    uint8_t* base = set.block.get();
    base += (16 - reinterpret_cast<uintptr_t>(base) % 16) % 16;
    uint8_t* planes[3] = {base, base + lumaPadded, base + lumaPadded + chromaPadded};
    // Same size, same layout: a buffer not written since its fill is black.
    if (set.written) {
      std::memset(planes[0], kBlackLuma, luma);
      std::memset(planes[1], kBlackChroma, chroma);
      std::memset(planes[2], kBlackChroma, chroma);
      set.written = false;
    }
    // The id names the set (index + 1; 0 is no id) for noteDecoding.
    mpeg2_set_buf(decoder, planes, reinterpret_cast<void*>(static_cast<uintptr_t>(used_) + 1));
  }
  return true;
}

void Mpeg2PictureBuffers::noteDecoding(const mpeg2_info_t& info) {
  if (info.current_fbuf == nullptr) return;
  const auto id = reinterpret_cast<uintptr_t>(info.current_fbuf->id);
  if (id != 0 && id <= sets_.size()) sets_[id - 1].written = true;
}

uint64_t mpeg2PictureBytes(const Mpeg2Geometry& g) {
  const uint64_t luma = static_cast<uint64_t>(g.width) * g.height;
  const uint64_t chroma = static_cast<uint64_t>(outChromaWidth(g)) * outChromaRows(g);
  return luma + 2 * chroma;
}

void copyDecodedPicture(const DecodedPlanes& p, const Mpeg2Geometry& g, uint8_t* dst) {
  const int64_t rowOffset = 2 * static_cast<int64_t>(g.lineOffset);
  uint8_t* out = dst;
  for (uint32_t r = 0; r < g.height; ++r, out += g.width) {
    const int64_t srcRow = planeRowFor(static_cast<int64_t>(r) + rowOffset, p.height, p.height);
    if (srcRow < 0 || p.y == nullptr) {
      std::memset(out, kBlackLuma, g.width);
      continue;
    }
    const uint32_t n = std::min(g.width, p.width);
    std::memcpy(out, p.y + static_cast<size_t>(srcRow) * p.width, n);
    std::memset(out + n, kBlackLuma, g.width - n);
  }
  const size_t chromaBytes = static_cast<size_t>(outChromaWidth(g)) * outChromaRows(g);
  if (g.planar422) {
    copyChromaPlane(p.cb, p, g, out);
    copyChromaPlane(p.cr, p, g, out + chromaBytes);
    return;
  }
  copyChromaPlane(p.cr, p, g, out);                // V first: YV12 order
  copyChromaPlane(p.cb, p, g, out + chromaBytes);  // then U
}

void resetMpeg2Decoder(mpeg2dec_s* decoder) { mpeg2_reset(decoder, 1); }

DecodedPlanes displayedPlanes(const mpeg2dec_s* decoder) {
  DecodedPlanes planes;
  const mpeg2_info_t* info = mpeg2_info(const_cast<mpeg2dec_s*>(decoder));
  if (info->display_fbuf == nullptr || info->sequence == nullptr) return planes;
  planes.y = info->display_fbuf->buf[0];
  planes.cb = info->display_fbuf->buf[1];
  planes.cr = info->display_fbuf->buf[2];
  planes.width = info->sequence->width;
  planes.height = info->sequence->height;
  planes.chromaWidth = info->sequence->chroma_width;
  planes.chromaHeight = info->sequence->chroma_height;
  return planes;
}

Mpeg2PassResult runMpeg2Pass(Mpeg2ByteSource& source, const Mpeg2DecodePlan& plan,
                             const Mpeg2Geometry& g, uint8_t* dst, Mpeg2PassStats* stats, Mpeg2PictureBuffers* buffers,
                             Mpeg2DecoderPtr* kept) {
  Mpeg2DecoderPtr own;
  Mpeg2DecoderPtr& decoder = kept ? *kept : own;
  if (decoder) {
    resetMpeg2Decoder(decoder.get());
  } else {
    decoder = createMpeg2Decoder();
    if (!decoder) return Mpeg2PassResult::NoDecoder;
  }
  const mpeg2_info_t* info = mpeg2_info(decoder.get());

  // A sequence end code after the plan's bytes: without a start code behind
  // it the decoder cannot know that the last picture is complete, and the
  // last reference picture is only output when the sequence ends.
  static uint8_t sequenceEnd[4] = {0x00, 0x00, 0x01, 0xB7};
  uint8_t feed[kFeedSize];
  size_t range = 0;
  uint64_t pos = plan.ranges.empty() ? 0 : plan.ranges.front().start;
  bool endFed = false;
  Mpeg2PictureBuffers localBuffers;
  Mpeg2PictureBuffers& frames = buffers ? *buffers : localBuffers;
  frames.beginPass();
  Mpeg2PassStats local;
  Mpeg2PassStats& s = stats ? *stats : local;
  s = {};

  for (;;) {
    const mpeg2_state_t state = mpeg2_parse(decoder.get());
    frames.noteDecoding(*info);
    if (state == STATE_BUFFER) {
      while (range < plan.ranges.size() && pos >= plan.ranges[range].end) {
        if (++range < plan.ranges.size()) pos = plan.ranges[range].start;
      }
      if (range < plan.ranges.size()) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kFeedSize, plan.ranges[range].end - pos));
        const size_t got = source.read(pos, feed, want);
        if (got == 0) {
          pos = plan.ranges[range].end;  // unreadable: go on with the next range
          continue;
        }
        mpeg2_buffer(decoder.get(), feed, feed + got);
        pos += got;
        s.bytesFed += got;
      } else if (!endFed) {
        mpeg2_buffer(decoder.get(), sequenceEnd, sequenceEnd + sizeof sequenceEnd);
        endFed = true;
      } else {
        return Mpeg2PassResult::NoPicture;
      }
      continue;
    }
    if (state == STATE_SEQUENCE) {
      if (!frames.provide(decoder.get(), *info->sequence, g)) return Mpeg2PassResult::TooLarge;
      continue;
    }
    if (state != STATE_SLICE && state != STATE_END && state != STATE_INVALID_END) continue;
    // A completed picture that the decoder does not output yet (a reference
    // waits for the next one) offers no display buffer: nothing to copy.
    if (info->display_fbuf == nullptr || info->sequence == nullptr) continue;
    if (s.outputs++ != plan.targetOutput) continue;
    if (const mpeg2_picture_t* picture = info->display_picture) {
      const uint8_t type = static_cast<uint8_t>(picture->flags & PIC_MASK_CODING_TYPE);
      if (type != plan.expectedType ||
          (plan.expectedTemporalReference >= 0 &&
           picture->temporal_reference != static_cast<unsigned>(plan.expectedTemporalReference))) {
        return Mpeg2PassResult::WrongPicture;
      }
    }
    copyDecodedPicture(displayedPlanes(decoder.get()), g, dst);
    return Mpeg2PassResult::Copied;
  }
}

}  // namespace omfsrc
