#include "frames/mpeg2_stream_index.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace omfsrc {

namespace {

// Start code values (the byte after 00 00 01).
constexpr uint8_t kPictureStartCode = 0x00;
constexpr uint8_t kLastSliceStartCode = 0xAF;
constexpr uint8_t kSequenceHeaderCode = 0xB3;
constexpr uint8_t kExtensionStartCode = 0xB5;
constexpr uint8_t kSequenceEndCode = 0xB7;
constexpr uint8_t kGroupStartCode = 0xB8;
constexpr uint8_t kPictureCodingExtensionId = 8;
constexpr uint8_t kFramePicture = 3;  // picture_structure: 1 top field, 2 bottom field, 3 frame

// The scan reads this much at a time; large enough that the read calls cost
// nothing next to the byte loop.
constexpr size_t kScanBlockSize = size_t{1} << 20;
// Bytes after a start code's first byte that the parser looks at: the prefix
// and code (4), then up to 3 bytes of picture header or coding extension.
constexpr size_t kStartCodeLookahead = 7;

class UnitBuilder {
 public:
  UnitBuilder(Mpeg2StreamIndex& index, size_t maxUnits) : index_(index), maxUnits_(maxUnits) {}

  bool done() const { return done_; }

  // `after` points at the bytes behind the 4-byte start code; `avail` of them
  // can be read (fewer than 3 only at the end of the stream).
  void onStartCode(uint64_t pos, uint8_t code, const uint8_t* after, size_t avail) {
    if (code > kPictureStartCode && code <= kLastSliceStartCode) {  // slices
      if (inUnit_) index_.units.back().hasSlices = true;
      return;
    }
    if (sequenceOpen_ && (code == kGroupStartCode || code == kPictureStartCode ||
                          code == kSequenceHeaderCode || code == kSequenceEndCode)) {
      index_.sequenceHeaders.back().end = pos;
      sequenceOpen_ = false;
    }
    switch (code) {
      case kSequenceHeaderCode:
        closeUnit(pos);
        if (!headersPending_) {
          headersPending_ = true;
          headersStart_ = pos;
        }
        index_.sequenceHeaders.push_back({pos, pos});
        sequenceOpen_ = true;
        break;
      case kGroupStartCode:
        closeUnit(pos);
        if (!headersPending_) {
          headersPending_ = true;
          headersStart_ = pos;
        }
        break;
      case kSequenceEndCode:
        closeUnit(pos);
        headersPending_ = false;
        break;
      case kPictureStartCode:
        onPicture(pos, after, avail);
        break;
      case kExtensionStartCode:
        if (inUnit_ && avail >= 3 && (after[0] >> 4) == kPictureCodingExtensionId) {
          Mpeg2Unit& unit = index_.units.back();
          const uint8_t structure = after[2] & 3;
          awaitingSecondField_ = unit.pictureCount == 1 && structure != kFramePicture;
        }
        break;
      default:
        break;  // user data, system codes: part of whatever they follow
    }
  }

  void finish(uint64_t streamEnd) {
    if (sequenceOpen_) index_.sequenceHeaders.back().end = streamEnd;
    sequenceOpen_ = false;
    closeUnit(streamEnd);
  }

 private:
  void onPicture(uint64_t pos, const uint8_t* after, size_t avail) {
    // picture_header: temporal_reference (10 bits), picture_coding_type (3 bits).
    const uint16_t temporalReference =
        avail >= 2 ? static_cast<uint16_t>((after[0] << 2) | (after[1] >> 6)) : 0;
    const uint8_t type = avail >= 2 ? static_cast<uint8_t>((after[1] >> 3) & 7) : 0;
    if (inUnit_ && awaitingSecondField_) {
      index_.units.back().pictureCount = 2;
      awaitingSecondField_ = false;
      return;
    }
    closeUnit(pos);
    if (done_) return;
    if (index_.sequenceHeaders.empty()) {
      // No decoder can start here: the picture's size and matrices are unknown.
      headersPending_ = false;
      return;
    }
    Mpeg2Unit unit;
    unit.start = headersPending_ ? headersStart_ : pos;
    unit.end = unit.start;
    unit.sequenceHeader = static_cast<uint32_t>(index_.sequenceHeaders.size() - 1);
    unit.startsWithSequenceHeader = index_.sequenceHeaders.back().start == unit.start;
    unit.temporalReference = temporalReference;
    unit.type = type;
    unit.pictureCount = 1;
    index_.units.push_back(unit);
    inUnit_ = true;
    headersPending_ = false;
    awaitingSecondField_ = false;
  }

  void closeUnit(uint64_t pos) {
    if (!inUnit_) return;
    index_.units.back().end = pos;
    inUnit_ = false;
    awaitingSecondField_ = false;
    if (maxUnits_ != 0 && index_.units.size() >= maxUnits_) done_ = true;
  }

  Mpeg2StreamIndex& index_;
  size_t maxUnits_;
  bool inUnit_ = false;
  bool awaitingSecondField_ = false;
  bool headersPending_ = false;
  uint64_t headersStart_ = 0;
  bool sequenceOpen_ = false;
  bool done_ = false;
};

}  // namespace

void deriveDisplayOrder(Mpeg2StreamIndex& index) {
  index.displayOrder.clear();
  index.displayOrder.reserve(index.units.size());
  int64_t pendingReference = -1;
  for (size_t k = 0; k < index.units.size(); ++k) {
    if (!index.units[k].isReference()) {
      index.displayOrder.push_back(static_cast<uint32_t>(k));
      continue;
    }
    if (pendingReference >= 0) index.displayOrder.push_back(static_cast<uint32_t>(pendingReference));
    pendingReference = static_cast<int64_t>(k);
  }
  if (pendingReference >= 0) index.displayOrder.push_back(static_cast<uint32_t>(pendingReference));
}

Mpeg2StreamIndex scanMpeg2Stream(Mpeg2ByteSource& source, size_t maxUnits) {
  Mpeg2StreamIndex index;
  UnitBuilder builder(index, maxUnits);
  const uint64_t length = source.size();
  // A short stream gets a buffer of its own size: the scan runs on every
  // first request, and a zero-filled megabyte costs more than a small
  // stream's whole scan.
  const auto block = static_cast<size_t>(std::min<uint64_t>(kScanBlockSize, length));
  std::vector<uint8_t> buffer(block + kStartCodeLookahead);
  size_t have = 0;         // valid bytes in buffer
  uint64_t bufferPos = 0;  // stream offset of buffer[0]
  uint64_t nextRead = 0;   // stream offset of the next byte to read
  while (!builder.done()) {
    bool atEnd = nextRead >= length;
    if (!atEnd) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(block, length - nextRead));
      const size_t got = source.read(nextRead, buffer.data() + have, want);
      nextRead += got;
      have += got;
      if (got < want) atEnd = true;  // a read error ends the stream where it happened
    }
    // Start codes at i with their look-ahead inside the buffer; at the end of
    // the stream every position is examined with what remains.
    const size_t stop = atEnd ? have : (have >= kStartCodeLookahead ? have - kStartCodeLookahead + 1 : 0);
    size_t i = 0;
    const uint8_t* b = buffer.data();
    while (i < stop && i + 3 < have && !builder.done()) {
      if (b[i + 2] > 1) {
        i += 3;
      } else if (b[i + 2] == 1) {
        if (b[i] == 0 && b[i + 1] == 0) {
          builder.onStartCode(bufferPos + i, b[i + 3], b + i + 4, have - (i + 4));
        }
        i += 3;
      } else {
        i += 1;
      }
    }
    if (atEnd || builder.done()) {
      builder.finish(atEnd ? nextRead : bufferPos + i);
      break;
    }
    // Keep the unexamined tail (fewer than kStartCodeLookahead + 2 bytes) for
    // the next block.
    i = std::min(i, have);
    std::memmove(buffer.data(), buffer.data() + i, have - i);
    have -= i;
    bufferPos += i;
  }
  // A unit whose end was cut by maxUnits keeps the position where scanning stopped.
  deriveDisplayOrder(index);
  return index;
}

Mpeg2DecodePlan planMpeg2Frame(const Mpeg2StreamIndex& index, uint32_t n) {
  Mpeg2DecodePlan plan;
  const std::vector<Mpeg2Unit>& units = index.units;
  const uint32_t target = index.displayOrder.at(n);
  const Mpeg2Unit& frame = units[target];

  // The references the frame is predicted from: a P unit from the reference
  // before it (and so on back to an I); a B unit from the two references
  // before it in coded order.
  // Both arms int64_t: with `target` (uint32_t) as one, -1 became 2^32 - 1.
  int64_t lastReference = frame.isReference() ? static_cast<int64_t>(target) : -1;
  if (!frame.isReference()) {
    for (int64_t k = static_cast<int64_t>(target) - 1; k >= 0; --k) {
      if (units[k].isReference()) {
        lastReference = k;
        break;
      }
    }
  }
  // The earliest reference needed: for a B unit the one before lastReference.
  int64_t anchor = lastReference;
  if (!frame.isReference() && lastReference >= 0) {
    for (int64_t k = lastReference - 1; k >= 0; --k) {
      if (units[k].isReference()) {
        anchor = k;
        break;
      }
    }
  }
  // Decoding starts at the I unit at or before the anchor (the stream's first
  // unit when there is none: then the picture is only as good as the stream).
  int64_t first = anchor >= 0 ? anchor : target;
  while (first > 0 && units[first].type != Mpeg2PictureI) --first;

  const Mpeg2Unit& start = units[first];
  plan.firstUnit = static_cast<uint32_t>(first);
  if (!start.startsWithSequenceHeader) plan.ranges.push_back(index.sequenceHeaders[start.sequenceHeader]);
  uint32_t references = 0;
  for (int64_t k = first; k <= lastReference; ++k) {
    if (!units[k].isReference()) continue;
    plan.ranges.push_back({units[k].start, units[k].end});
    ++references;
  }
  if (!frame.isReference()) {
    plan.ranges.push_back({frame.start, frame.end});
    // With no reference at all the B unit is the decoder's first output.
    plan.targetOutput = references > 0 ? references - 1 : 0;
  } else {
    plan.targetOutput = references - 1;
  }
  plan.expectedType = frame.type;
  plan.expectedTemporalReference = frame.temporalReference;
  return plan;
}

uint64_t detectConstantSpan(Mpeg2ByteSource& source, int64_t frameCount) {
  if (frameCount < 2) return 0;
  const Mpeg2StreamIndex head = scanMpeg2Stream(source, 2);
  if (head.units.size() < 2) return 0;
  const Mpeg2Unit& a = head.units[0];
  const Mpeg2Unit& b = head.units[1];
  if (a.start != 0 || !a.startsWithSequenceHeader || !b.startsWithSequenceHeader) return 0;
  if (a.type != Mpeg2PictureI || b.type != Mpeg2PictureI) return 0;
  const uint64_t span = b.start;
  if (span == 0 || b.end - b.start != span) return 0;
  const uint64_t length = source.size();
  // Whole units only, at least as many as the descriptor counts (a writer may
  // describe fewer frames than it stored).
  if (length % span != 0 || length / span < static_cast<uint64_t>(frameCount)) return 0;
  return span;
}

}  // namespace omfsrc
