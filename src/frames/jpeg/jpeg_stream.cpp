/*
 * Walks the JPEG marker structure inside one byte range, and builds the segments that turn a bare
 * scan into a complete stream. nextMarker steps from one segment to the next. findMarker skips
 * entropy-coded data, stepping over stuffed FF 00 bytes and, when asked, over restart markers.
 * readJpegSampling, jpegImageEnd and tableSegmentsFromValue share the same segment walk, each
 * checking every length against the bytes that remain. tableSegmentsFromTiff and bareScanHeader
 * write length-prefixed segments through putSegment, and the functions keep no state between
 * calls.
 */
#include "frames/jpeg/jpeg_stream.h"

#include <cstring>

namespace omfsrc {
namespace {

constexpr uint8_t kSoi = 0xD8, kEoi = 0xD9, kSos = 0xDA, kDqt = 0xDB, kDht = 0xC4;

// Markers that stand alone, without a length: TEM, RST0..7, SOI, EOI.
bool standalone(uint8_t m) { return m == 0x01 || (m >= 0xD0 && m <= 0xD9); }

// Big-endian 16 bits; callers first check that both bytes lie before size.
uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

// Offset of the first marker inside entropy-coded data starting at `at` (the
// FF that begins it, fill bytes included), or `size`.  Stuffed FF 00 bytes
// are data; RSTn markers belong to the scan when `skipRestarts` is set.
size_t findMarker(const uint8_t* data, size_t size, size_t at, bool skipRestarts) {
  while (at < size) {
    // memchr jumps straight to the next FF, so long runs of data cost one scan.
    const void* hit = std::memchr(data + at, 0xFF, size - at);
    if (hit == nullptr) return size;
    const size_t i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
    size_t j = i + 1;
    while (j < size && data[j] == 0xFF) ++j;  // fill before a marker
    // A run of FF that reaches the end counts as a marker start: i is returned, not size.
    if (j >= size) return i;
    const uint8_t m = data[j];
    // Example: "12 FF 00 34 FF FF D1" from 0 finds the stuffed FF 00 and moves on, then with
    // skipRestarts false returns 4, the first FF of the fill before D1.
    if (m == 0x00 || (skipRestarts && m >= 0xD0 && m <= 0xD7)) {
      at = j + 1;
      continue;
    }
    return i;
  }
  return size;
}

// Walks marker segments from `at`; returns the offset of the marker byte
// (after its FF run) and its code in *marker, or `size` when none is left.
size_t nextMarker(const uint8_t* data, size_t size, size_t at, uint8_t* marker) {
  // A walk that does not land on FF, after a segment whose length is off, ends here as "no
  // marker".
  if (at >= size || data[at] != 0xFF) return size;
  while (at < size && data[at] == 0xFF) ++at;
  if (at >= size) return size;
  *marker = data[at];
  return at;
}

void putSegment(std::vector<uint8_t>& out, uint8_t marker, const std::vector<uint8_t>& body) {
  // The length field counts its own two bytes: a 130-byte body is written as 00 84.
  const size_t length = body.size() + 2;
  out.insert(out.end(), {0xFF, marker, uint8_t(length >> 8), uint8_t(length)});
  out.insert(out.end(), body.begin(), body.end());
}

}  // namespace

bool readJpegSampling(const uint8_t* data, size_t size, JpegSampling& s) {
  // Reset first, so a false result leaves every field zero.
  s = JpegSampling{};
  if (size < 2 || data[0] != 0xFF || data[1] != kSoi) return false;
  size_t at = 2;
  for (;;) {
    uint8_t m = 0;
    const size_t p = nextMarker(data, size, at, &m);
    // Reaching the scan or EOI before any SOF means the image has no frame header to read.
    if (p >= size || m == kSos || m == kEoi) return false;
    if (standalone(m)) {
      at = p + 1;
      continue;
    }
    // The marker code needs two length bytes after it.
    if (size - p < 3) return false;
    const uint32_t length = be16(data + p + 1);
    // The length must be at least its own two bytes and fit in the bytes after the marker code.
    if (length < 2 || length > size - p - 1) return false;
    // SOF0, SOF1 and SOF2 share one frame-header layout.
    if (m >= 0xC0 && m <= 0xC2) {
      const uint8_t* f = data + p + 3;  // precision, height, width, count, components
      if (length < 8) return false;
      s.height = be16(f + 1);
      s.width = be16(f + 3);
      s.components = f[5];
      // Three bytes per declared component; only the first three are kept.
      if (length < 8 + 3u * s.components) return false;
      for (int c = 0; c < s.components && c < 3; ++c) {
        // High nibble horizontal, low nibble vertical: 0x21 gives h 2, v 1.
        s.h[c] = f[6 + 3 * c + 1] >> 4;
        s.v[c] = f[6 + 3 * c + 1] & 0x0F;
      }
      return true;
    }
    at = p + 1 + length;
  }
}

size_t jpegImageEnd(const uint8_t* data, size_t size) {
  if (size < 2 || data[0] != 0xFF || data[1] != kSoi) return 0;
  size_t at = 2;
  for (;;) {
    uint8_t m = 0;
    const size_t p = nextMarker(data, size, at, &m);
    if (p >= size) return 0;
    if (m == kEoi) return p + 1;
    if (standalone(m)) {
      at = p + 1;
      continue;
    }
    if (size - p < 3) return 0;
    const uint32_t length = be16(data + p + 1);
    if (length < 2 || length > size - p - 1) return 0;
    at = p + 1 + length;
    // After the SOS header, skip the scan's data and its RST markers to the next real marker.
    if (m == kSos) at = findMarker(data, size, at, true);
  }
}

size_t scanDataEnd(const uint8_t* data, size_t size, size_t* next) {
  // Restarts are not skipped here: in a bare scan the first marker of any kind ends it.
  const size_t end = findMarker(data, size, 0, false);
  size_t after = end;
  while (after < size && data[after] == 0xFF) ++after;
  *next = after < size ? after + 1 : size;
  return end;
}

uint8_t scanEndMarker(const uint8_t* data, size_t size, size_t end) {
  while (end < size && data[end] == 0xFF) ++end;
  // 0 when only fill bytes remain, so there is no code to read.
  return end < size ? data[end] : 0;
}

bool tableSegmentsFromValue(const uint8_t* data, size_t size, std::vector<uint8_t>& segments,
                            std::string& why) {
  segments.clear();
  if (size < 2 || data[0] != 0xFF || data[1] != kSoi) {
    why = "the quantisation table value does not begin with SOI";
    return false;
  }
  bool quantisation = false;
  size_t at = 2;
  for (;;) {
    uint8_t m = 0;
    const size_t p = nextMarker(data, size, at, &m);
    if (p >= size || m == kEoi || m == kSos) break;
    if (standalone(m)) {
      at = p + 1;
      continue;
    }
    // A truncated length field ends the walk; a missing DQT is still reported below.
    if (size - p < 3) break;
    const uint32_t length = be16(data + p + 1);
    if (length < 2 || length > size - p - 1) {
      why = "a segment of the quantisation table value runs past its end";
      return false;
    }
    if (m == kDqt || m == kDht) {
      segments.insert(segments.end(), {0xFF, m});
      // The length bytes and the body are copied as stored, after FF and the marker code.
      segments.insert(segments.end(), data + p + 1, data + p + 1 + length);
      quantisation = quantisation || m == kDqt;
    }
    at = p + 1 + length;
  }
  if (!quantisation) {
    why = "the quantisation table value holds no DQT segment";
    return false;
  }
  return true;
}

std::vector<uint8_t> tableSegmentsFromTiff(const TiffImage& image) {
  std::vector<uint8_t> out;
  auto pick = [](const std::array<std::vector<uint8_t>, 2>& t, int i) -> const std::vector<uint8_t>& {
    // A missing table i falls back to table 0, so chroma can reuse luma's table.
    return t[i].empty() ? t[0] : t[i];
  };
  std::vector<uint8_t> body;
  for (int t = 0; t < 2; ++t) {
    const std::vector<uint8_t>& q = pick(image.qTables, t);
    if (q.empty()) continue;
    // High nibble 0 marks 8-bit precision; the low nibble is the table number.
    body.push_back(uint8_t(t));  // 8-bit precision, table t
    body.insert(body.end(), q.begin(), q.end());
  }
  if (!body.empty()) putSegment(out, kDqt, body);
  body.clear();
  for (int ac = 0; ac < 2; ++ac) {
    for (int t = 0; t < 2; ++t) {
      const std::vector<uint8_t>& h = pick(ac ? image.acTables : image.dcTables, t);
      if (h.empty()) continue;
      // Table class in the high nibble (0 for DC, 1 for AC) and the table number in the low
      // nibble, DC tables first.
      body.push_back(uint8_t(ac << 4 | t));
      body.insert(body.end(), h.begin(), h.end());
    }
  }
  if (!body.empty()) putSegment(out, kDht, body);
  return out;
}

std::vector<uint8_t> bareScanHeader(uint32_t width, uint32_t height,
                                    const std::vector<uint8_t>& tableSegments) {
  std::vector<uint8_t> out = {0xFF, kSoi};
  out.insert(out.end(), tableSegments.begin(), tableSegments.end());
  // Component id, sampling (h << 4 | v), table: Y 2h1v on table 0, chroma
  // 1x1 on table 1.
  putSegment(out, 0xC0,
             {8, uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8), uint8_t(width), 3,
              1, 0x21, 0, 2, 0x11, 1, 3, 0x11, 1});
  // One interleaved scan: component, DC << 4 | AC table; then Ss 0, Se 63, Ah/Al 0.
  putSegment(out, kSos, {3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0});
  return out;
}

}  // namespace omfsrc
