/*
 * Parses the TIFF image held in a media's data value. readTiffImage reads the 8-byte header, picks
 * the byte order from "II" or "MM", checks the version 42 and reads only the first IFD. It decodes
 * the entries and notes whether any private tag is present, then reads each known tag through
 * IfdReader. IfdReader checks every read against the value's length before it calls the read
 * callback. readTiffMedia feeds a stored media's data value into readTiffImage.
 */
#include "omf/tiff_image.h"

#include <cstdio>

#include "omf/media_value.h"

namespace omfsrc {
namespace {

// TIFF field types this reader needs.
constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;

// Standard tags read here.
constexpr uint16_t kTagImageWidth = 256;
constexpr uint16_t kTagImageLength = 257;
constexpr uint16_t kTagBitsPerSample = 258;
constexpr uint16_t kTagCompression = 259;
constexpr uint16_t kTagPhotometric = 262;
constexpr uint16_t kTagStripOffsets = 273;
constexpr uint16_t kTagSamplesPerPixel = 277;
constexpr uint16_t kTagJpegQTables = 519;
constexpr uint16_t kTagJpegDcTables = 520;
constexpr uint16_t kTagJpegAcTables = 521;

// A DHT table: 16 counts, then at most 256 symbols (one per 8-bit value).
constexpr size_t kHuffmanCounts = 16;
// Sixteen count bytes could claim up to 4080 symbols; tables claiming more than this bound are
// refused before their symbols are read.
constexpr uint32_t kMaxHuffmanSymbols = 256;
constexpr size_t kQTableBytes = 64;

// snprintf cuts longer messages to 199 characters, so a reason is never longer than that.
std::string format(const char* fmt, auto... args) {
  char text[200];
  std::snprintf(text, sizeof text, fmt, args...);
  return text;
}

struct Entry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  // Either the value itself, when count times the type's size is at most 4 bytes, or the offset of
  // the value, in the file's byte order.
  uint8_t value[4] = {};  // the inline value field as stored
};

class IfdReader {
 public:
  IfdReader(uint64_t length, const TiffValueRead& read, bool big)
      : length_(length), read_(read), big_(big) {}

  uint16_t u16(const uint8_t* p) const {
    // Both helpers assemble bytes in the order the header's byte order mark chose.
    return big_ ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
  }
  uint32_t u32(const uint8_t* p) const {
    return big_ ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  }

  // Reads [offset, offset + size) after checking that the value holds it.
  bool bytes(uint64_t offset, size_t size, uint8_t* dst, std::string& why, const char* what) const {
    // Tested as offset first, then size against the remainder, so that offset + size can never
    // wrap around 64 bits.
    if (offset > length_ || size > length_ - offset) {
      why = format("TIFF %s: %zu bytes at value offset %llu run past the %llu-byte data", what,
                   size, static_cast<unsigned long long>(offset),
                   static_cast<unsigned long long>(length_));
      return false;
    }
    // A zero-byte read succeeds without calling the callback; a Huffman table with no symbols
    // takes this path.
    if (size != 0 && !read_(offset, size, dst)) {
      why = format("TIFF %s: cannot read %zu bytes at value offset %llu", what, size,
                   static_cast<unsigned long long>(offset));
      return false;
    }
    return true;
  }

  // Element i of a SHORT or LONG entry.  `shortsAsLong`: the writer stores
  // an inline SHORT as a 32-bit number in the file's order whenever its
  // private tags are present, so the value is that number's low 16 bits
  // (the standard placement in "II" files, not in "MM" ones).
  bool number(const Entry& e, uint32_t i, bool shortsAsLong, uint32_t& out, std::string& why) const {
    if (i >= e.count || (e.type != kTypeShort && e.type != kTypeLong)) {
      why = format("TIFF tag %u: type %u count %u holds no number %u", e.tag, e.type, e.count, i);
      return false;
    }
    const size_t size = e.type == kTypeShort ? 2 : 4;
    // Inline values are decoded from the entry itself. With shortsAsLong, an "MM" file's bytes 00
    // 00 02 80 give 640, where the standard first two bytes would give 0.
    if (uint64_t{e.count} * size <= 4) {
      if (e.type == kTypeLong) out = u32(e.value);
      else if (shortsAsLong && e.count == 1) out = u32(e.value) & 0xFFFF;
      else out = u16(e.value + 2 * i);
      return true;
    }
    uint8_t b[4];
    // Out of line: the entry's value is the array's offset, and element i lies i times the size
    // after it.
    if (!bytes(u32(e.value) + uint64_t{i} * size, size, b, why, "array")) return false;
    out = size == 2 ? u16(b) : u32(b);
    return true;
  }

  // All elements of a LONG (or SHORT) array, the count checked against the
  // value before anything is allocated.
  bool numbers(const Entry& e, bool shortsAsLong, std::vector<uint32_t>& out, std::string& why) const {
    const size_t size = e.type == kTypeShort ? 2 : 4;
    if (e.type != kTypeShort && e.type != kTypeLong) {
      why = format("TIFF tag %u: type %u is not SHORT or LONG", e.tag, e.type);
      return false;
    }
    // Refuses counts the data cannot hold before the allocation below; for example 0xFFFFFFFF
    // LONGs would need 16 GiB.
    if (uint64_t{e.count} * size > length_) {
      why = format("TIFF tag %u: %u elements cannot fit in the %llu-byte data", e.tag, e.count,
                   static_cast<unsigned long long>(length_));
      return false;
    }
    out.assign(e.count, 0);
    // Inline arrays (at most two SHORTs or one LONG) go element by element through number.
    if (uint64_t{e.count} * size <= 4) {
      for (uint32_t i = 0; i < e.count; ++i)
        if (!number(e, i, shortsAsLong, out[i], why)) return false;
      return true;
    }
    std::vector<uint8_t> raw(size_t{e.count} * size);
    if (!bytes(u32(e.value), raw.size(), raw.data(), why, "array")) return false;
    for (uint32_t i = 0; i < e.count; ++i)
      out[i] = size == 2 ? u16(raw.data() + 2 * i) : u32(raw.data() + 4 * i);
    return true;
  }

  // A JPEG table tag: up to two offsets (table 0 for Y, 1 for chroma; the
  // writer repeats table 1 as table 2) to Q tables or DHT-style tables.
  bool tables(const Entry& e, bool huffman, std::array<std::vector<uint8_t>, 2>& out,
              std::string& why) const {
    std::vector<uint32_t> offsets;
    // Offsets are read with shortsAsLong false, whether or not private tags are present.
    if (!numbers(e, false, offsets, why)) return false;
    // Offsets after the second are ignored; with fewer than two, the missing tables stay empty.
    for (size_t t = 0; t < 2 && t < offsets.size(); ++t) {
      std::vector<uint8_t>& table = out[t];
      if (!huffman) {
        table.assign(kQTableBytes, 0);
        if (!bytes(offsets[t], kQTableBytes, table.data(), why, "Q table")) return false;
        continue;
      }
      table.assign(kHuffmanCounts, 0);
      if (!bytes(offsets[t], kHuffmanCounts, table.data(), why, "Huffman table")) return false;
      uint32_t symbols = 0;
      // The symbol count is the sum of the sixteen code-length counts.
      for (uint8_t c : table) symbols += c;
      if (symbols > kMaxHuffmanSymbols) {
        why = format("TIFF tag %u: Huffman table %zu claims %u symbols (at most %u)", e.tag, t,
                     symbols, kMaxHuffmanSymbols);
        return false;
      }
      // The resize keeps the counts in front, and the symbols are read in right after them.
      table.resize(kHuffmanCounts + symbols);
      if (!bytes(uint64_t{offsets[t]} + kHuffmanCounts, symbols, table.data() + kHuffmanCounts, why,
                 "Huffman table"))
        return false;
    }
    return true;
  }

 private:
  uint64_t length_;
  const TiffValueRead& read_;
  bool big_;
};

}  // namespace

bool readTiffImage(uint64_t valueLength, const TiffValueRead& read, TiffImage& image,
                   std::string& why) {
  // Each call starts from defaults; on failure the fields already read stay set.
  image = TiffImage{};
  image.valueLength = valueLength;
  uint8_t header[8];
  if (valueLength < sizeof header || !read(0, sizeof header, header)) {
    why = format("TIFF data: %llu bytes hold no TIFF header",
                 static_cast<unsigned long long>(valueLength));
    return false;
  }
  if (header[0] == 'I' && header[1] == 'I') image.bigEndian = false;
  else if (header[0] == 'M' && header[1] == 'M') image.bigEndian = true;
  else {
    why = format("TIFF data: byte order mark %02X %02X is neither II nor MM", header[0], header[1]);
    return false;
  }
  const IfdReader r(valueLength, read, image.bigEndian);
  if (r.u16(header + 2) != 42) {
    why = format("TIFF data: version %u is not 42", r.u16(header + 2));
    return false;
  }
  // Only this first IFD is read; its next-IFD pointer is not followed.
  const uint32_t ifd = r.u32(header + 4);
  image.ifdOffset = ifd;
  uint8_t countBytes[2];
  if (!r.bytes(ifd, 2, countBytes, why, "IFD")) return false;
  const uint32_t count = r.u16(countBytes);
  // Bounds the entry count before 12 bytes per entry are allocated and read.
  if (count > kMaxTiffIfdEntries) {
    why = format("TIFF IFD at value offset %u: %u entries (at most %u)", ifd, count,
                 kMaxTiffIfdEntries);
    return false;
  }
  // Each entry has 12 bytes: tag (2), type (2), count (4) and the value field (4).
  std::vector<uint8_t> raw(size_t{count} * 12);
  if (!r.bytes(uint64_t{ifd} + 2, raw.size(), raw.data(), why, "IFD entries")) return false;
  std::vector<Entry> entries(count);
  bool privateTags = false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* p = raw.data() + 12 * size_t{i};
    Entry& e = entries[i];
    e.tag = r.u16(p);
    e.type = r.u16(p + 2);
    e.count = r.u32(p + 4);
    for (int k = 0; k < 4; ++k) e.value[k] = p[8 + k];
    // Whether private tags exist is settled over all entries before any tag is read, so their
    // position in the IFD does not change how inline SHORTs are decoded.
    if (e.tag >= kTiffTagFrameOffsets && e.tag <= kTiffTagQTables16) privateTags = true;
  }

  // Unknown tags are skipped; a tag given twice is read twice, and the later entry's value stands.
  for (const Entry& e : entries) {
    bool ok = true;
    switch (e.tag) {
      case kTagImageWidth: ok = r.number(e, 0, privateTags, image.width, why); break;
      case kTagImageLength: ok = r.number(e, 0, privateTags, image.height, why); break;
      case kTagCompression: ok = r.number(e, 0, privateTags, image.compression, why); break;
      case kTagPhotometric: ok = r.number(e, 0, privateTags, image.photometric, why); break;
      case kTagStripOffsets: ok = r.number(e, 0, privateTags, image.stripOffset, why); break;
      case kTagSamplesPerPixel: ok = r.number(e, 0, privateTags, image.samplesPerPixel, why); break;
      case kTiffTagFrameLayout: ok = r.number(e, 0, privateTags, image.frameLayout, why); break;
      case kTagBitsPerSample:
        // Reads up to three samples. The writer's 32-bit placement is assumed only for a single
        // inline SHORT; two SHORTs use the standard two-byte slots.
        for (uint32_t i = 0; ok && i < 3 && i < e.count; ++i)
          ok = r.number(e, i, privateTags && e.count == 1, image.bitsPerSample[i], why);
        break;
      case kTiffTagFrameOffsets:
        ok = r.numbers(e, privateTags, image.frameOffsets, why);
        // The top bit of each frame offset is cleared; for example 0x80001000 becomes 0x1000.
        for (uint32_t& offset : image.frameOffsets) offset &= 0x7FFFFFFF;
        break;
      case kTagJpegQTables: ok = r.tables(e, false, image.qTables, why); break;
      case kTagJpegDcTables: ok = r.tables(e, true, image.dcTables, why); break;
      case kTagJpegAcTables: ok = r.tables(e, true, image.acTables, why); break;
      default: break;  // 530 (YCbCrSubsampling) is written wrongly: 2h1v is implied
    }
    if (!ok) return false;
  }
  // Also fails when either size tag is absent, since both start at 0.
  if (image.width == 0 || image.height == 0) {
    why = format("TIFF IFD at value offset %u: picture size %u x %u", ifd, image.width,
                 image.height);
    return false;
  }
  return true;
}

bool readTiffMedia(const StoredMedia& media, TiffImage& image, std::string& why) {
  MediaValue value(media);
  if (!value.valid()) {
    why = "TIFF media: no data value";
    return false;
  }
  // The lambda maps the callback's (offset, size, dst) order onto readExact's (offset, dst, size).
  return readTiffImage(
      value.length(),
      [&](uint64_t offset, size_t size, uint8_t* dst) { return value.readExact(offset, dst, size); },
      image, why);
}

}  // namespace omfsrc
