#include "export/mjpeg_range.h"

#include <cstring>

namespace omfsrc::exporting {

namespace {

constexpr uint8_t kMarker = 0xFF;
constexpr uint8_t kSoi = 0xD8, kEoi = 0xD9, kSos = 0xDA, kTem = 0x01;
bool standalone(uint8_t m) { return m == kTem || (m >= 0xD0 && m <= 0xD7); }  // TEM, RST0-7

}  // namespace

std::vector<uint8_t> markVideoRange(const std::vector<uint8_t>& in) {
  constexpr size_t kCommentBytes = sizeof kVideoRangeComment - 1;
  std::vector<uint8_t> out;
  out.reserve(in.size() + 64);
  const size_t n = in.size();
  size_t at = 0;
  while (at < n) {
    // Outside an image: copy up to the next SOI.
    if (!(at + 1 < n && in[at] == kMarker && in[at + 1] == kSoi)) {
      out.push_back(in[at++]);
      continue;
    }
    out.insert(out.end(), {kMarker, kSoi, kMarker, 0xFE, 0, uint8_t(2 + kCommentBytes)});
    out.insert(out.end(), kVideoRangeComment, kVideoRangeComment + kCommentBytes);
    at += 2;
    // Inside the image: marker by marker to its EOI.
    bool inImage = true;
    while (inImage && at < n) {
      if (in[at] != kMarker || at + 1 >= n) break;  // damaged: the rest is copied below
      const uint8_t m = in[at + 1];
      if (m == kMarker) {  // fill byte before a marker
        out.push_back(in[at++]);
        continue;
      }
      if (m == kEoi || standalone(m)) {
        out.insert(out.end(), in.begin() + long(at), in.begin() + long(at + 2));
        at += 2;
        inImage = m != kEoi;
        continue;
      }
      if (at + 4 > n) break;
      const size_t length = size_t(in[at + 2]) << 8 | in[at + 3];
      if (length < 2 || length > n - at - 2) break;
      out.insert(out.end(), in.begin() + long(at), in.begin() + long(at + 2 + length));
      at += 2 + length;
      if (m != kSos) continue;
      // Entropy-coded data: a 0xFF is followed by 0x00 (a stuffed byte) or
      // a restart marker, else it begins the next marker.
      while (at < n) {
        if (in[at] == kMarker && at + 1 < n && in[at + 1] != 0 && !standalone(in[at + 1])) break;
        out.push_back(in[at++]);
      }
    }
    if (inImage && at < n) {
      out.insert(out.end(), in.begin() + long(at), in.end());
      at = n;
    }
  }
  return out;
}

}  // namespace omfsrc::exporting
