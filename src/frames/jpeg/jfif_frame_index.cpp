#include "frames/jpeg/jfif_frame_index.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace omfsrc {
namespace {

uint32_t readLittle32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t readBig32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// A JPEG image begins with SOI (FF D8) and, in every stream libjpeg accepts,
// the next marker's FF right after it.
bool startsImage(const uint8_t* data, size_t size, size_t at) {
  return at <= size && size - at >= 3 && data[at] == 0xFF && data[at + 1] == 0xD8 &&
         data[at + 2] == 0xFF;
}

std::string format(const char* fmt, auto... args) {
  char text[256];
  std::snprintf(text, sizeof text, fmt, args...);
  return text;
}

// True when the positions, read by `read`, make an index: never running
// backwards, and ending inside the media data when its length is known.
bool isIndex(const uint8_t* data, size_t positions, uint64_t dataLength,
             uint32_t (*read)(const uint8_t*)) {
  uint32_t previous = 0;
  for (size_t i = 0; i < positions; ++i) {
    const uint32_t p = read(data + 4 * i);
    if (p < previous) return false;
    previous = p;
  }
  return dataLength == 0 || previous <= dataLength;
}

}  // namespace

bool parseFrameIndex(const uint8_t* data, size_t size, int64_t frameCount,
                     std::vector<FrameIndexEntry>& entries, std::string& why,
                     uint64_t dataLength) {
  entries.clear();
  if (frameCount < 0) {
    why = format("Jpeg Frame Index: negative frame count %lld", static_cast<long long>(frameCount));
    return false;
  }
  // frameCount + 1 positions must fit: compare counts, not byte products, so
  // that a huge count cannot overflow the check.
  const size_t positions = size / 4;
  if (positions == 0 || static_cast<uint64_t>(frameCount) > positions - 1) {
    why = format("Jpeg Frame Index: %lld frames need %llu positions, only %zu present",
                 static_cast<long long>(frameCount),
                 static_cast<unsigned long long>(frameCount) + 1, positions);
    return false;
  }
  const size_t used = static_cast<size_t>(frameCount) + 1;
  uint32_t (*read)(const uint8_t*) = readLittle32;
  if (!isIndex(data, used, dataLength, readLittle32) && isIndex(data, used, dataLength, readBig32)) {
    read = readBig32;
  }
  entries.resize(static_cast<size_t>(frameCount));
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].frameStart = read(data + 4 * i);
    entries[i].secondFieldStart = entries[i].frameStart;
    entries[i].frameEnd = read(data + 4 * i + 4);
  }
  return true;
}

bool readFrameIndex(const io::RegularFile& file, int64_t indexOffset, int64_t frameCount,
                    std::vector<FrameIndexEntry>& entries, std::string& why,
                    uint64_t dataLength) {
  entries.clear();
  // A regular file's size came from an off_t: it fits int64_t.
  const auto fileSize = static_cast<int64_t>(file.size());
  if (indexOffset < 0 || indexOffset > fileSize) {
    why = format("Jpeg Frame Index: offset %lld lies outside the %lld-byte file",
                 static_cast<long long>(indexOffset), static_cast<long long>(fileSize));
    return false;
  }
  const uint64_t available = static_cast<uint64_t>(fileSize - indexOffset);
  if (frameCount < 0 || static_cast<uint64_t>(frameCount) >= available / 4) {
    why = format("Jpeg Frame Index: %lld frames need more than the %llu bytes at offset %lld",
                 static_cast<long long>(frameCount), static_cast<unsigned long long>(available),
                 static_cast<long long>(indexOffset));
    return false;
  }
  // Only the positions themselves are read: the index often sits near the end
  // of the file, but without a FrameIndex property it is read from byte 0 and
  // the whole file would otherwise come into memory.
  std::vector<uint8_t> bytes(4 * (static_cast<size_t>(frameCount) + 1));
  if (!file.read(static_cast<uint64_t>(indexOffset), bytes.data(), bytes.size())) {
    why = format("Jpeg Frame Index: cannot read %zu bytes at offset %lld", bytes.size(),
                 static_cast<long long>(indexOffset));
    return false;
  }
  return parseFrameIndex(bytes.data(), bytes.size(), frameCount, entries, why, dataLength);
}

uint32_t firstFieldOffset(const uint8_t* frame, size_t frameSize, uint64_t readOffset) {
  if (readOffset != 0) return 0;
  // Media written with a 512-byte preamble keep frame 0's field 512 bytes on;
  // media without one (the common case) start with the field's SOI, and
  // looking 512 bytes on would read the size from inside the compressed scan.
  return startsImage(frame, frameSize, 0) ? 0 : kJfifPreambleSize;
}

uint32_t secondFieldStart(const uint8_t* frame, size_t frameSize, uint64_t readOffset,
                          int32_t frameLayout) {
  const uint32_t h = firstFieldOffset(frame, frameSize, readOffset);
  uint64_t g = 0;
  if (frameLayout == kOmfSeparateFields && frameSize >= 16 &&
      h <= frameSize - 16) {
    g = readBig32(frame + h + kJfifFieldSizeOffset);
  }
  const uint64_t start = readOffset + h + g;
  return static_cast<uint32_t>(std::min<uint64_t>(start, std::numeric_limits<uint32_t>::max()));
}

bool jfifFieldRegions(const FrameIndexEntry& e, int32_t frameLayout, const uint8_t* buffer,
                      size_t bufferSize, JfifFieldRegions& regions, std::string& why) {
  regions = {};
  if (e.frameEnd < e.frameStart) {
    why = format("Jpeg Frame Index: frame ends at %u before its start %u", e.frameEnd, e.frameStart);
    return false;
  }
  const size_t frameLength = e.frameEnd - e.frameStart;
  const size_t available = std::min(frameLength, bufferSize);
  // Frame 0 of media with a preamble: its field begins 512 bytes on; decode it
  // from there unless the preamble itself starts an image.
  size_t first = 0;
  if (e.frameStart == 0 && !startsImage(buffer, bufferSize, 0) &&
      startsImage(buffer, bufferSize, kJfifPreambleSize)) {
    first = kJfifPreambleSize;
  }
  if (frameLayout != kOmfSeparateFields) {
    if (first >= available) {
      why = format("Jpeg frame: no image bytes in a %zu-byte frame", available);
      return false;
    }
    regions.firstOffset = first;
    regions.firstLength = available - first;
    return true;
  }
  if (e.secondFieldStart <= e.frameStart || e.secondFieldStart >= e.frameEnd) {
    why = format("Jpeg frame: first field size puts the second field at %u, outside the frame %u..%u",
                 e.secondFieldStart, e.frameStart, e.frameEnd);
    return false;
  }
  const size_t c = e.secondFieldStart - e.frameStart;
  if (c <= first || c >= available) {
    why = format("Jpeg frame: second field at byte %zu lies outside the %zu bytes read", c,
                 available);
    return false;
  }
  regions.twoImages = true;
  regions.firstOffset = first;
  regions.firstLength = c - first;
  regions.secondOffset = c;
  regions.secondLength = available - c;
  return true;
}

}  // namespace omfsrc
