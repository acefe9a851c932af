#include "omf/jpeg_image_walk.h"

#include <algorithm>
#include <cstdio>

namespace omfsrc {
namespace {

constexpr size_t kWindowBytes = 64 * 1024;

// Bytes of the value through one window that moves forward (and back, when
// asked for an earlier byte).
class Cursor {
 public:
  Cursor(uint64_t length, JpegWalkRead read, void* context)
      : length_(length), read_(read), context_(context) {}
  uint64_t length() const { return length_; }
  // The byte at `pos`; false past the end or when it cannot be read.
  bool at(uint64_t pos, uint8_t& b) {
    if (pos >= length_) return false;
    if (pos < start_ || pos >= start_ + window_.size()) {
      const size_t size = static_cast<size_t>(std::min<uint64_t>(kWindowBytes, length_ - pos));
      window_.resize(size);
      if (!read_(context_, pos, size, window_.data())) {
        window_.clear();
        return false;
      }
      start_ = pos;
    }
    b = window_[static_cast<size_t>(pos - start_)];
    return true;
  }
  bool u16(uint64_t pos, uint32_t& v) {
    uint8_t a = 0, b = 0;
    if (!at(pos, a) || !at(pos + 1, b)) return false;
    v = uint32_t{a} << 8 | b;
    return true;
  }

 private:
  uint64_t length_;
  JpegWalkRead read_;
  void* context_;
  uint64_t start_ = 0;
  std::vector<uint8_t> window_;
};

// The next SOI at or after `pos`, or the value's length.
uint64_t nextSoi(Cursor& c, uint64_t pos) {
  uint8_t a = 0, b = 0;
  for (; c.at(pos, a); ++pos) {
    if (a == 0xFF && c.at(pos + 1, b) && b == 0xD8) return pos;
  }
  return c.length();
}

std::string at(const char* what, uint64_t pos) {
  char text[120];
  std::snprintf(text, sizeof text, "%s at byte %llu of the JPEG data", what,
                static_cast<unsigned long long>(pos));
  return text;
}

// Follows the image whose SOI is at `start` to its EOI: one past it, or 0
// with the reason.  The first frame header met fills width and height when
// they are still 0.
uint64_t imageEnd(Cursor& c, uint64_t start, uint32_t& width, uint32_t& height, std::string& why) {
  uint64_t pos = start + 2;
  uint8_t b = 0;
  for (;;) {
    if (!c.at(pos, b)) return why = at("an image without its end (EOI) begins", start), 0;
    if (b != 0xFF) return why = at("no marker where one belongs", pos), 0;
    while (c.at(pos + 1, b) && b == 0xFF) ++pos;  // fill bytes before a marker
    if (!c.at(pos + 1, b)) return why = at("an image without its end (EOI) begins", start), 0;
    const uint8_t marker = b;
    if (marker == 0xD9) return pos + 2;
    if (marker == 0xD8) return why = at("a second SOI inside the image that", start), 0;
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      pos += 2;
      continue;
    }
    uint32_t length = 0;
    if (!c.u16(pos + 2, length) || length < 2)
      return why = at("a marker segment without its length", pos), 0;
    if (marker >= 0xC0 && marker <= 0xC3 && width == 0 && height == 0) {
      uint32_t h = 0, w = 0;
      if (length >= 8 && c.u16(pos + 5, h) && c.u16(pos + 7, w)) {
        width = w;
        height = h;
      }
    }
    pos += 2 + uint64_t{length};
    if (marker != 0xDA) continue;
    // Entropy-coded data: up to the first marker that is not a stuffed
    // zero or a restart marker.
    for (;;) {
      if (!c.at(pos, b)) return why = at("an image without its end (EOI) begins", start), 0;
      if (b != 0xFF) {
        ++pos;
        continue;
      }
      uint64_t next = pos + 1;
      while (c.at(next, b) && b == 0xFF) ++next;
      if (!c.at(next, b)) return why = at("an image without its end (EOI) begins", start), 0;
      if (b == 0x00 || (b >= 0xD0 && b <= 0xD7)) {
        pos = next + 1;
        continue;
      }
      pos = next - 1;  // the marker's FF
      break;
    }
  }
}

bool readValue(void* context, uint64_t offset, size_t size, uint8_t* dst) {
  return static_cast<MediaValue*>(context)->read(offset, dst, size) == size;
}

}  // namespace

JpegImageWalk walkJpegImages(uint64_t length, JpegWalkRead read, void* context) {
  JpegImageWalk walk;
  Cursor c(length, read, context);
  for (uint64_t pos = nextSoi(c, 0); pos < length; pos = nextSoi(c, pos)) {
    if (walk.starts.size() == kMaxWalkedJpegImages) {
      walk.stoppedBecause = "the walk lists at most " + std::to_string(kMaxWalkedJpegImages) + " images";
      break;
    }
    std::string why;
    const uint64_t end = imageEnd(c, pos, walk.width, walk.height, why);
    if (end == 0) {
      walk.stoppedBecause = why;
      break;
    }
    walk.starts.push_back(pos);
    walk.end = end;
    pos = end;
  }
  return walk;
}

JpegImageWalk walkJpegImages(const MediaValue& value) {
  return walkJpegImages(value.length(), &readValue, const_cast<MediaValue*>(&value));
}

}  // namespace omfsrc
