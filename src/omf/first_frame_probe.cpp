/*
 * Checks, while the catalogue is built, that a picture media's first frame lies inside its data
 * and begins as its codec requires. It returns "" on success, or otherwise a reason worded in the
 * data's terms. probeFirstFrame chooses the path by codec kind. TIFF kinds go to probeTiff, which
 * takes frame 1's span from the IFD. JPEG and AJPG take the span from indexedFirstFrame, check
 * that its byte count can code the stored picture, and then hand it to probeImages or probeScans.
 * Every byte read goes through one Reader, which keeps a single window of the value and refills it
 * only when a position falls outside it.
 */
#include "omf/first_frame_probe.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "omf/media_value.h"
#include "omf/tiff_image.h"
#include "platform/io/regular_file.h"

namespace omfsrc {
namespace {

// Size of the one window Reader keeps; near the value's end the window is shorter, holding only
// the bytes that remain.
constexpr size_t kWindowBytes = 64 * 1024;

// snprintf into a 200-byte buffer, so a longer reason is cut to 199 characters rather than
// overflowing.
std::string format(const char* fmt, auto... args) {
  char text[200];
  std::snprintf(text, sizeof text, fmt, args...);
  return text;
}

// Half-open byte range [start, end) of frame 1 within the media value.
struct Span {
  uint64_t start = 0, end = 0;
};

// Frame 1's span from a JPEG frame index stored at file position
// `indexOffset` (its first two positions).  Positions are little-endian, as
// writers store them; big-endian when only that reading fits the data.
bool indexedFirstFrame(const StoredMedia& media, uint64_t valueLength, Span& span, std::string& why) {
  const MediaDescriptor& d = media.descriptor;
  // A recovered index with at least two positions is taken as is, without the fits() check that
  // stored positions must pass.
  if (media.recoveredFrameIndex && media.recoveredFrameIndex->size() >= 2) {
    span = {(*media.recoveredFrameIndex)[0], (*media.recoveredFrameIndex)[1]};
    return true;
  }
  // A non-positive offset means the catalogue found no FrameIndex property position for this
  // media.
  if (d.FrameIndexOffset <= 0) {
    why = "the JPEG data holds no frame index";
    return false;
  }
  std::string error;
  // Opens the file itself rather than the value, because FrameIndexOffset is a position in the
  // file.
  const auto file = io::RegularFile::open(media.path, &error);
  // Frame 1's start and frame 2's start, four bytes each.
  uint8_t b[8] = {};
  if (!file || !file->read(static_cast<uint64_t>(d.FrameIndexOffset), b, sizeof b)) {
    why = "the JPEG frame index cannot be read";
    return false;
  }
  // For a 10000-byte value, 0..4000 fits, but 4000..4000 and 0..12000 do not.
  const auto fits = [&](uint32_t s, uint32_t e) { return s < e && e <= valueLength; };
  const uint32_t le0 = b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
  const uint32_t le1 = b[4] | b[5] << 8 | b[6] << 16 | uint32_t(b[7]) << 24;
  const uint32_t be0 = uint32_t(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
  const uint32_t be1 = uint32_t(b[4]) << 24 | b[5] << 16 | b[6] << 8 | b[7];
  // Little-endian is tried first, so it wins when both readings fit; for example, bytes 00 00 00
  // 00 00 10 00 00 read as 0..4096.
  if (fits(le0, le1)) span = {le0, le1};
  else if (fits(be0, be1)) span = {be0, be1};
  else {
    // The message shows the little-endian reading even though the big-endian one was tried too.
    why = format("the JPEG frame index places frame 1 at bytes %u..%u, outside the %llu-byte data", le0, le1,
                 static_cast<unsigned long long>(valueLength));
    return false;
  }
  return true;
}

// Reads a span of the value window by window.
class Reader {
 public:
  // Keeps a reference, so the value must outlive the Reader.
  explicit Reader(MediaValue& value) : value_(value) {}
  // Returns false past the value's end or on a short read; a failed refill empties the window so
  // that the next call reads again.
  bool at(uint64_t pos, uint8_t& b) {
    if (pos >= value_.length()) return false;
    // A miss anchors the new window at pos, so each step back before start_ costs a refill.
    if (pos < start_ || pos >= start_ + window_.size()) {
      window_.resize(static_cast<size_t>(std::min<uint64_t>(kWindowBytes, value_.length() - pos)));
      if (value_.read(pos, window_.data(), window_.size()) != window_.size()) {
        window_.clear();
        return false;
      }
      start_ = pos;
    }
    b = window_[static_cast<size_t>(pos - start_)];
    return true;
  }

 private:
  MediaValue& value_;
  uint64_t start_ = 0;
  // Empty until the first read, so any position misses and fills it.
  std::vector<uint8_t> window_;
};

// The first marker of a bare scan that begins at `pos` (fill bytes before it
// skipped): its code, and in *after the position past it; 0 when the span
// holds none.
uint8_t scanEndMarker(Reader& r, uint64_t pos, uint64_t end, uint64_t* after) {
  // Caps the search at kMaxProbedFrameBytes past the scan's start, however large the frame's span.
  end = std::min(end, pos + kMaxProbedFrameBytes);
  uint8_t b = 0;
  // Stops one short of end, because a marker needs both its FF and its code byte inside the span.
  for (; pos + 1 < end; ++pos) {
    if (!r.at(pos, b)) return 0;
    if (b != 0xFF) continue;
    uint64_t next = pos + 1;
    while (next < end && r.at(next, b) && b == 0xFF) ++next;
    // A run of FF fill bytes that reaches the end leaves no code byte, so there is no marker.
    if (next >= end || !r.at(next, b)) return 0;
    // FF 00 is a stuffed zero in entropy-coded data, not a marker; the loop resumes past the 00.
    if (b == 0x00) {
      pos = next;
      continue;
    }
    *after = next + 1;
    // For example, FF FF D0 at positions 10..12 returns D0 with *after set to 13.
    return b;
  }
  return 0;
}

// Frame 1 of bare scans: `fields` scans, each ended by a restart marker or EOI.
std::string probeScans(Reader& r, Span frame, uint32_t fields) {
  // Fields are back-to-back scans: each starts where the previous end marker left off.
  uint64_t pos = frame.start;
  for (uint32_t f = 0; f < fields; ++f) {
    // Reached for field 2 when field 1's end marker used up the span.
    if (pos >= frame.end) return format("frame 1 holds no scan for field %u", f + 1);
    uint64_t after = 0;
    const uint8_t marker = scanEndMarker(r, pos, frame.end, &after);
    if (marker == 0)
      return format("frame 1%s holds no JPEG scan: no end marker (restart or EOI) in its %llu bytes",
                    fields == 2 ? (f == 0 ? ", field 1," : ", field 2,") : "",
                    static_cast<unsigned long long>(frame.end - pos));
    // Only RST0..RST7 (D0..D7) or EOI (D9) end a bare scan; a complete image's leading FF D8 lands
    // here as D8.
    if (!((marker >= 0xD0 && marker <= 0xD7) || marker == 0xD9))
      return format("frame 1%s holds no JPEG scan: its first marker is FF %02X, not a scan's end",
                    fields == 2 ? (f == 0 ? ", field 1," : ", field 2,") : "", marker);
    pos = after;
  }
  return {};
}

// Frame 1 of complete images: an SOI at its start, and for separate fields
// a second SOI after the first image's EOI.
std::string probeImages(Reader& r, Span frame, uint32_t fields) {
  uint8_t a = 0, b = 0;
  // A byte that could not be read shows as 00 in the message.
  if (!r.at(frame.start, a) || !r.at(frame.start + 1, b) || a != 0xFF || b != 0xD8)
    return format("frame 1 is not a JPEG image (it begins %02X %02X)", a, b);
  if (fields == 1) return {};
  // The second image's SOI, after the first's entropy-coded data.
  const uint64_t end = std::min(frame.end, frame.start + kMaxProbedFrameBytes);
  // A plain byte search for FF D8 after the first SOI, not a walk of the first image's segments.
  for (uint64_t pos = frame.start + 2; pos + 1 < end; ++pos) {
    if (r.at(pos, a) && a == 0xFF && r.at(pos + 1, b) && b == 0xD8) return {};
  }
  return "frame 1 holds one JPEG image where separate fields need two";
}

std::string probeTiff(const StoredMedia& media, const MediaValue& value, Reader& r) {
  TiffImage image;
  std::string why;
  if (!readTiffMedia(media, image, why)) return why;
  if (image.isJpeg()) {
    if (image.frameOffsets.size() < 2) return "the TIFF data holds no frames";
    // Frame 1 runs from the first listed offset to the second, each shifted by 8.
    const Span frame{8 + uint64_t{image.frameOffsets[0]}, 8 + uint64_t{image.frameOffsets[1]}};
    if (frame.start >= frame.end || frame.end > value.length())
      return format("the TIFF IFD places frame 1 at bytes %llu..%llu, outside the %llu-byte data",
                    static_cast<unsigned long long>(frame.start), static_cast<unsigned long long>(frame.end),
                    static_cast<unsigned long long>(value.length()));
    // Each field has the full height, so 720x243 with two fields is 349920 pixels, which needs at
    // least 684 bytes (684 x 512 = 350208).
    if (!codedBytesCanHold(image.width, uint64_t{image.height} * image.fieldsPerFrame(), frame.end - frame.start))
      return format("frame 1's %llu bytes cannot code the %ux%u picture the TIFF IFD claims",
                    static_cast<unsigned long long>(frame.end - frame.start), image.width,
                    image.height * image.fieldsPerFrame());
    return probeScans(r, frame, image.fieldsPerFrame());
  }
  // Three bytes per pixel; for example, 640x480 with one field gives 921600 bytes.
  const uint64_t frameBytes = uint64_t{image.width} * image.height * 3 * image.fieldsPerFrame();
  // An IFD offset below 8 cannot follow the header, so the value's whole length bounds the pixels
  // instead.
  const uint64_t limit = image.ifdOffset >= 8 ? image.ifdOffset : value.length();
  if (8 + frameBytes > limit) return "the TIFF data holds no frames";
  return {};
}

}  // namespace

// Kinds other than JPEG, AJPG and the two TIFF kinds return "", as does a value that is not valid.
std::string probeFirstFrame(const StoredMedia& media) {
  const CodecKind k = media.codecKind;
  if (k != CodecKind::Jpeg && k != CodecKind::Ajpg && k != CodecKind::TiffJpeg && k != CodecKind::TiffRgb)
    return {};
  MediaValue value(media);
  if (!value.valid()) return {};  // the catalogue has its own reason for that
  Reader r(value);
  if (k == CodecKind::TiffJpeg || k == CodecKind::TiffRgb) return probeTiff(media, value, r);
  Span frame;
  std::string why;
  if (!indexedFirstFrame(media, value.length(), frame, why)) return why;
  // Separate fields hold two pictures per frame, each of the stored height.
  const uint32_t fields = media.descriptor.frameLayout == kOmfSeparateFields ? 2 : 1;
  const MediaDescriptor& d = media.descriptor;
  // For example, 720x296 stored in two fields with a 500-byte frame is 426240 pixels against 500 x
  // 512 = 256000, so it is refused.
  if (!codedBytesCanHold(d.StoredWidth, uint64_t{d.StoredHeight} * fields, frame.end - frame.start))
    return format("frame 1's %llu bytes cannot code the stored %ux%u picture",
                  static_cast<unsigned long long>(frame.end - frame.start), d.StoredWidth,
                  d.StoredHeight * fields);
  // Jpeg stores complete images; Ajpg, the only other kind that reaches this line, stores bare
  // scans.
  return k == CodecKind::Jpeg ? probeImages(r, frame, fields) : probeScans(r, frame, fields);
}

}  // namespace omfsrc
