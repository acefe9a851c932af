#include "frames/file_scan.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "frames/frame_context.h"

namespace omfsrc {

namespace {

constexpr uint32_t kDifHeader525 = 0x1F07003F;  // first 4 bytes of a 525/60 DIF header block
constexpr uint32_t kDifHeader625 = 0x1F0700BF;  // ... of a 625/50 one
constexpr uint32_t kFieldFill = 0xFFFFFFD9;     // fill quad the writer puts after each field
constexpr uint32_t kOmfi = 0x6F6D6669;          // "omfi"

uint32_t readBigEndian(const uint8_t* p, uint32_t length) {
  uint32_t v = 0;
  for (uint32_t k = 0; k < length; ++k) v = (v << 8) | p[k];
  return v;
}

// What must follow the first four bytes of a DIF header block for the match to
// count as a frame start: the application IDs F8 78 78 78 (APT, AP1..AP3 all
// 0 with their reserved bits set), or a 0x68 byte, the other form met in
// recorded media.
bool isDifHeaderTail(const uint8_t* data, uint32_t p, uint32_t size) {
  if (data[p] == 0x68) return true;
  static constexpr uint8_t kTail[4] = {0xF8, 0x78, 0x78, 0x78};
  return size - p >= 4 && std::memcmp(data + p, kTail, 4) == 0;
}

}  // namespace

uint32_t findPattern(const uint8_t* data, uint32_t end, uint32_t start, uint32_t pattern,
                     uint32_t length) {
  if (length == 0 || length > 4) return 0;
  // The window covers start .. start + length - 1; when that already reaches
  // `end` no match can end below it, so nothing is read.
  if (start >= end || end - start < length) return 0;
  const uint32_t mask = length == 4 ? 0xFFFFFFFFu : (1u << (8 * length)) - 1;
  pattern &= mask;
  uint32_t window = readBigEndian(data + start, length);
  uint32_t i = start + length;
  while (window != pattern) {
    if (i >= end) return 0;
    window = ((window << 8) | data[i]) & mask;
    ++i;
  }
  return i < end ? i : 0;
}

bool isVideoStartQuad(const uint8_t* p) {
  return p[0] == 0x80 && (p[1] == 0x01 || p[1] == 0x10) && (p[2] == 0x80 || p[2] == 0x7F) &&
         (p[3] == 0x01 || p[3] == 0x10);
}

uint32_t scanForFirstFrame(const uint8_t* data, uint32_t size, CodecKind codecKind) {
  uint32_t position = 0;
  switch (codecKind) {
    case CodecKind::DvNtsc:
    case CodecKind::DvPal: {
      // A file that starts with a DIF header (of either system) has its frame
      // at 0, which counts as not found below.
      if (size >= 4 && readBigEndian(data, 4) == kDifHeader525) break;
      const uint32_t pattern = codecKind == CodecKind::DvNtsc ? kDifHeader525 : kDifHeader625;
      for (uint32_t p = 0;;) {
        p = findPattern(data, size, p, pattern, 4);
        if (p == 0) break;
        if (isDifHeaderTail(data, p, size)) {
          position = p - 4;
          break;
        }
      }
      break;
    }
    case CodecKind::Unknown:
    case CodecKind::Uncompressed: {
      if (size >= 4 && isVideoStartQuad(data)) break;
      for (uint32_t p = 0;;) {
        p = findPattern(data, size, p, kFieldFill, 4);
        if (p == 0) break;
        if (size - p >= 4 && isVideoStartQuad(data + p)) {
          position = p;
          break;
        }
      }
      break;
    }
    default:  // JFIF frames carry no signature the scan could trust
      break;
  }
  if (position == 0) return 0;
  // Media bytes that look like a frame start are common; the position is only
  // believed when the file's own text comes first.
  const uint32_t q = findPattern(data, size, 0, kOmfi, 4);
  return q > 0 && q < position ? position : 0;
}

uint32_t scanFileForFirstFrame(const io::RegularFile& file, CodecKind codecKind) {
  if (codecKind != CodecKind::DvNtsc && codecKind != CodecKind::DvPal && codecKind != CodecKind::Unknown &&
      codecKind != CodecKind::Uncompressed) {
    return 0;  // nothing to look for: spare the 2 MiB read
  }
  // Only what the file holds: a small file gets a small buffer.
  const auto wanted = static_cast<size_t>(std::min<uint64_t>(file.size(), kScanBytes));
  if (wanted == 0) return 0;
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[wanted]);
  const size_t got = file.readSome(0, buffer.get(), wanted);
  return scanForFirstFrame(buffer.get(), static_cast<uint32_t>(got), codecKind);
}

}  // namespace omfsrc
