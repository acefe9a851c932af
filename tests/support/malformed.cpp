// Broken OMF files for the reader's error paths. Each starts from a small
// well-formed file and breaks one thing, so a test knows which check it hits.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/omf_writer.h"

namespace omfsrc::testing {

namespace {

// Reads the whole file into memory and throws if it cannot be opened.
std::vector<uint8_t> readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + p.string());
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Truncates any existing file. The stream state is checked after the write, so a failed open or a
// failed write both throw.
void writeFile(const std::filesystem::path& p, const std::vector<uint8_t>& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

// The top byte is widened to uint32_t before the 24-bit shift, so that shift is done unsigned
// rather than on int.
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }

void putLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void putLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Two frames of a DV-PAL-sized payload whose frames begin like DIF frames; the
// broken files are about structure, not pictures.
DataSource fakeDvFrames(int frames) {
  // The payload is generated on demand, so no frames * 144000-byte buffer is held. Each frame's
  // first 8 bytes are kHead, and every other byte is the low 8 bits of its position times 7.
  return DataSource::generated(uint64_t(144000) * frames, [](uint64_t off, uint8_t* dst, size_t n) {
    static const uint8_t kHead[8] = {0x1F, 0x07, 0x00, 0xBF, 0xF8, 0x78, 0x78, 0x78};
    for (size_t i = 0; i < n; ++i) {
      uint64_t inFrame = (off + i) % 144000;
      dst[i] = inFrame < 8 ? kHead[inFrame] : static_cast<uint8_t>((off + i) * 7);
    }
  });
}

// The descriptor's frame count is the same frames value that sized the payload, two by default.
MediaSpec smallDv(int frames = 2) {
  MediaSpec m;
  m.data = fakeDvFrames(frames);
  m.descriptor = CdciDescriptor::typical("DV/C", 720, 576, 0, Rational{25, 1}, frames, {23, 336});
  m.name = "broken";
  return m;
}

MediaSpec smallJfif() {
  // Three "frames" of two minimal JPEG-looking fields each.
  std::vector<uint8_t> data;
  // The index starts at 0 and gets the end offset of each frame. Each field is 102 + 10f bytes
  // (padded to 100 + 10f, plus the two end bytes), so three frames give {0, 204, 428, 672}.
  std::vector<uint64_t> index{0};
  for (int f = 0; f < 3; ++f) {
    for (int field = 0; field < 2; ++field) {
      // The eleventh byte holds field + 1, so a frame's two fields differ there.
      std::vector<uint8_t> j = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'A', 'V', 'I', '1', uint8_t(field + 1), 0};
      j.resize(100 + 10 * f, 0x55);
      j.push_back(0xFF);
      j.push_back(0xD9);
      data.insert(data.end(), j.begin(), j.end());
    }
    index.push_back(data.size());
  }
  MediaSpec m;
  m.dataClass = DataClass::JPEG;
  m.data = DataSource::bytes(data);
  m.frameIndex = index;
  m.descriptor = CdciDescriptor::typical("JFIF", 720, 296, 1, Rational{25, 1}, 3, {15, 328});
  m.descriptor.descriptorClass = "JPED";
  m.name = "broken";
  return m;
}

// Finds a format-2 TOC segment entry (code, offset, length) of the image data
// and returns its position in the file.
size_t findSegmentEntry(const std::vector<uint8_t>& file, uint64_t tocOffset, uint8_t code, uint64_t offset,
                        uint64_t length, int offsetWidth, int lengthWidth) {
  // The pattern is the code byte followed by offset and length, little-endian, in the given
  // widths. With widths 4 and 4 it is 9 bytes, so the offset sits at the result + 1 and the length
  // at + 5. With widths 8 and 8 the length sits at + 9. The first match at or after tocOffset
  // wins.
  std::vector<uint8_t> pattern{code};
  for (int i = 0; i < offsetWidth; ++i) pattern.push_back(static_cast<uint8_t>(offset >> (8 * i)));
  for (int i = 0; i < lengthWidth; ++i) pattern.push_back(static_cast<uint8_t>(length >> (8 * i)));
  for (size_t p = tocOffset; p + pattern.size() <= file.size(); ++p) {
    if (std::memcmp(&file[p], pattern.data(), pattern.size()) == 0) return p;
  }
  throw std::logic_error("segment entry not found in the TOC");
}

}  // namespace

// Built once on first call and returned by reference, listing each Malformation with its name.
const std::vector<MalformationInfo>& allMalformations() {
  static const std::vector<MalformationInfo> all = {
      {Malformation::EmptyFile, "EmptyFile"},
      {Malformation::NotOmf, "NotOmf"},
      {Malformation::BadMagic, "BadMagic"},
      {Malformation::TocOffsetPastEnd, "TocOffsetPastEnd"},
      {Malformation::TocSizePastEnd, "TocSizePastEnd"},
      {Malformation::ValueOffsetPastEnd, "ValueOffsetPastEnd"},
      {Malformation::ValueLengthPastEnd, "ValueLengthPastEnd"},
      {Malformation::ValueLengthHuge, "ValueLengthHuge"},
      {Malformation::ArrayCountLies, "ArrayCountLies"},
      {Malformation::FrameIndexCountLies, "FrameIndexCountLies"},
      {Malformation::MissingReference, "MissingReference"},
      {Malformation::ReferenceCycle, "ReferenceCycle"},
      {Malformation::AbsurdSizes, "AbsurdSizes"},
      {Malformation::ZeroSizes, "ZeroSizes"},
      {Malformation::TocUnknownCode, "TocUnknownCode"},
      {Malformation::TocEntryCrossesEnd, "TocEntryCrossesEnd"},
  };
  return all;
}

// Reads the TOC offset and size from the 24-byte label at the end of the file, in the label's byte
// order. When both are 0, it reads 64-bit values from the 24 bytes before the label instead: the
// offset at bytes 8..15 and the size at 16..23.
std::vector<TruncationPoint> truncationPoints(const std::filesystem::path& wellFormed) {
  std::vector<uint8_t> f = readFile(wellFormed);
  if (f.size() < 48) throw std::invalid_argument("file too small to truncate meaningfully");
  const uint8_t* label = &f[f.size() - 24];
  // Label integers follow the metadata order: bytes 12..13 read little-endian
  // give 1 or 2 for a little-endian label.
  bool le = label[12] != 0;
  auto rd = [&](const uint8_t* p) { return le ? le32(p) : (uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3]); };
  uint64_t tocOffset = rd(label + 16), tocSize = rd(label + 20);
  if (tocOffset == 0 && tocSize == 0 && f.size() >= 48) {
    const uint8_t* ext = &f[f.size() - 48];
    uint64_t o = 0, s = 0;
    for (int i = 0; i < 8; ++i) {
      o |= uint64_t{ext[le ? 8 + i : 15 - i]} << (8 * i);
      s |= uint64_t{ext[le ? 16 + i : 23 - i]} << (8 * i);
    }
    tocOffset = o;
    tocSize = s;
  }
  // The cut points are derived from the TOC: a TOC at 10000 of 600 bytes gives cuts at 5000,
  // 10000, 10300 and 10600, plus fixed cuts at 0, 1 and 23 and one just short of the full size.
  uint64_t size = f.size();
  return {
      {"empty", 0},
      {"one byte", 1},
      {"shorter than a label", 23},
      {"middle of the heap", tocOffset / 2},
      {"just before the TOC", tocOffset},
      {"middle of the TOC", tocOffset + tocSize / 2},
      {"TOC without label", tocOffset + tocSize},
      {"label missing its last byte", size - 1},
  };
}

// With keepLabel, the last 24 bytes of the original are appended after the cut, so a label is
// still found at the end while the body is short. A size past the file's length throws.
void writeTruncated(const std::filesystem::path& from, const std::filesystem::path& to, uint64_t size,
                    bool keepLabel) {
  std::vector<uint8_t> f = readFile(from);
  if (size > f.size()) throw std::invalid_argument("truncation longer than the file");
  std::vector<uint8_t> out(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(size));
  if (keepLabel && f.size() >= 24) out.insert(out.end(), f.end() - 24, f.end());
  writeFile(to, out);
}

// Every case starts from one two-frame DV media entry. Some cases write the whole file and return.
// The others change fileSpec and break out to the single writeOmf at the end.
void writeMalformed(const std::filesystem::path& path, Malformation m, OmfRevision revision) {
  OmfFileSpec fileSpec;
  fileSpec.omf.revision = revision;
  fileSpec.media.push_back(smallDv());
  const bool f2 = revision != OmfRevision::Rev1;

  switch (m) {
    case Malformation::EmptyFile:
      writeFile(path, {});
      return;
    case Malformation::NotOmf: {
      std::string text;
      while (text.size() < 400) text += "This is a plain text file, not an OMF Interchange file.\n";
      writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
      return;
    }
    case Malformation::BadMagic:
    case Malformation::TocOffsetPastEnd:
    case Malformation::TocSizePastEnd: {
      writeOmf(path, fileSpec);
      std::vector<uint8_t> f = readFile(path);
      // These three cases patch the written label in place: BadMagic flips the lowest bit of byte
      // 3, and the TOC cases write a little-endian 32-bit offset or size 4096 bytes beyond the
      // real one.
      uint8_t* label = &f[f.size() - 24];
      if (m == Malformation::BadMagic) label[3] ^= 0x01;
      if (m == Malformation::TocOffsetPastEnd) putLe32(label + 16, static_cast<uint32_t>(f.size() + 4096));
      if (m == Malformation::TocSizePastEnd) putLe32(label + 20, le32(label + 20) + 4096);
      writeFile(path, f);
      return;
    }
    case Malformation::ValueOffsetPastEnd:
    case Malformation::ValueLengthPastEnd:
    case Malformation::ValueLengthHuge: {
      if (!f2) fileSpec.omf.revision = OmfRevision::IMA;  // patching needs the format-2 TOC
      // An Offset8Len8 layout gives the data segment an entry with 8-byte offset and length, which
      // is the code-25 entry searched for below.
      if (m == Malformation::ValueLengthHuge) fileSpec.media[0].dataLayout.code = SegmentCode::Offset8Len8;
      WrittenOmf w = writeOmf(path, fileSpec);
      std::vector<uint8_t> f = readFile(path);
      const SegmentInfo& seg = w.media[0].dataSegments.at(0);
      // The 32-bit TOC offset is read at label byte 16, which is 8 bytes before the end of the
      // file.
      uint64_t tocOffset = le32(&f[f.size() - 8]);
      if (m == Malformation::ValueLengthHuge) {
        size_t at = findSegmentEntry(f, tocOffset, 25, seg.fileOffset, seg.length, 8, 8);
        // Sets the 8-byte length field to 2^63.
        putLe64(&f[at + 9], uint64_t{1} << 63);
      } else {
        size_t at = findSegmentEntry(f, tocOffset, 5, seg.fileOffset, seg.length, 4, 4);
        // Patches the entry's offset field at + 1, or its length field at + 5 (twice the file's
        // size).
        if (m == Malformation::ValueOffsetPastEnd) putLe32(&f[at + 1], static_cast<uint32_t>(f.size() + 100000));
        else putLe32(&f[at + 5], static_cast<uint32_t>(f.size() * 2));
      }
      writeFile(path, f);
      return;
    }
    case Malformation::ArrayCountLies:
      // Sets mediaDataCount to 200 even though fileSpec.media holds one entry.
      fileSpec.mediaDataCount = 200;
      break;
    case Malformation::FrameIndexCountLies:
      fileSpec.media[0] = smallJfif();
      // The count is set to 0xFFFF, while the index built by smallJfif has four entries.
      fileSpec.media[0].frameIndexCount = 0xFFFF;
      break;
    case Malformation::MissingReference:
      // Drops the media's data object and adds a reference through extraMediaDataRefs instead.
      fileSpec.media[0].withMediaData = false;
      fileSpec.extraMediaDataRefs = {0x00FFFFF0};
      break;
    case Malformation::ReferenceCycle:
      fileSpec.media[0].descriptor.descriptorClass = "CYCA";
      // The descriptor's class CYCA names CYCB, and CYCB names CYCA.
      fileSpec.extraClasses = {{"CYCA", "CYCB"}, {"CYCB", "CYCA"}};
      break;
    case Malformation::AbsurdSizes: {
      CdciDescriptor& d = fileSpec.media[0].descriptor;
      // 0x7FFFFFFF is the largest signed 32-bit value.
      d.StoredWidth = d.StoredHeight = d.DisplayWidth = d.DisplayHeight = 0x7FFFFFFF;
      d.SampledWidth = d.SampledHeight = 0x7FFFFFFF;
      d.Length = 0x7FFFFFFF;
      break;
    }
    case Malformation::ZeroSizes: {
      CdciDescriptor& d = fileSpec.media[0].descriptor;
      d.StoredWidth = d.StoredHeight = d.DisplayWidth = d.DisplayHeight = 0;
      d.SampledWidth = d.SampledHeight = 0;
      d.Length = 0;
      break;
    }
    case Malformation::TocUnknownCode:
      if (!f2) fileSpec.omf.revision = OmfRevision::IMA;
      // Injects a TOC entry whose code byte is 16, followed by four zero bytes.
      fileSpec.omf.container.tocInjections = {{12, {16, 0, 0, 0, 0}}};
      break;
    case Malformation::TocEntryCrossesEnd:
      if (!f2) fileSpec.omf.revision = OmfRevision::IMA;
      // A code-5 entry with only 3 of its 8 data bytes before the TOC ends.
      fileSpec.omf.container.tocInjections = {{SIZE_MAX, {5, 0x10, 0x00, 0x00}}};
      break;
  }
  // Every case that reached break is written here from its modified fileSpec.
  writeOmf(path, fileSpec);
}

}  // namespace omfsrc::testing
