// Checks of the test writer's own output that do not need our reader: a tiny
// Bento parser written here from the format reads every file back, and files
// wrapped from the fixtures' source media are compared with the fixtures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "support/omf_writer.h"

using namespace omfsrc::testing;
namespace fs = std::filesystem;

namespace {

// Reads the whole file into memory. A missing file gives an empty vector, which the tests catch
// with ASSERT_FALSE(empty()).
std::vector<uint8_t> slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// ---- an independent Bento reader, just enough for these checks --------------

struct Seg {
  // When immediate, the bytes sit in imm; otherwise offset and length point into the parsed file.
  bool immediate;
  uint64_t offset, length;
  std::vector<uint8_t> imm;
  // The format-2 TOC code that produced this segment, or 0 for format-1 entries.
  int code;
};
struct ParsedValue {
  // A value's bytes are its segments joined in TOC order.
  std::vector<Seg> segs;
  // Set by a code-15 entry; the ByteOrdersAndReferenceKeys test reads the object it names to check
  // reference keys.
  uint32_t refList = 0;
};

struct Parsed {
  bool ok = false;
  std::string error;
  bool littleEndian = true, extended = false;
  int format = 0;
  uint64_t tocOffset = 0, tocSize = 0;
  // Keyed by (object ID, property ID, type ID). Each segment entry for the same triple appends to
  // the same value.
  std::map<std::tuple<uint32_t, uint32_t, uint32_t>, ParsedValue> values;
  std::map<uint32_t, std::string> names;  // property/type descriptor object -> global name
  // Every format-2 TOC code byte met, including 0xFF and 24, so tests can tell which codes the
  // writer used.
  std::set<int> codes;
  // bytes() reads non-immediate segments through this pointer, so the vector given to parseBento
  // must outlive the result.
  const std::vector<uint8_t>* file = nullptr;

  // Reads an n-byte unsigned number in the metadata byte order. For the bytes {0x01, 0x02},
  // little-endian gives 0x0201 and big-endian gives 0x0102.
  uint64_t rd(const uint8_t* p, int n) const {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint64_t{p[littleEndian ? i : n - 1 - i]} << (8 * i);
    return v;
  }
  std::vector<uint8_t> bytes(const ParsedValue& v) const {
    std::vector<uint8_t> out;
    for (const auto& s : v.segs) {
      if (s.immediate) out.insert(out.end(), s.imm.begin(), s.imm.end());
      else out.insert(out.end(), file->begin() + s.offset, file->begin() + s.offset + s.length);
    }
    return out;
  }
  // Linear search by global name. An unknown name gives 0, so find() misses unless some value is
  // keyed under ID 0.
  uint32_t idOf(const std::string& name) const {
    for (const auto& [id, n] : names) {
      if (n == name) return id;
    }
    return 0;
  }
  // Looks up the value by names, not by IDs. It returns null when the triple is absent.
  const ParsedValue* find(uint32_t obj, const std::string& prop, const std::string& type) const {
    auto it = values.find({obj, idOf(prop), idOf(type)});
    return it == values.end() ? nullptr : &it->second;
  }
  // (property name, type name) pairs of an object.
  std::set<std::pair<std::string, std::string>> propertiesOf(uint32_t obj) const {
    std::set<std::pair<std::string, std::string>> out;
    for (const auto& [k, v] : values) {
      // Only property IDs of 0x10000 and above are listed. names.at throws std::out_of_range if
      // such an ID or its type ID has no name.
      if (std::get<0>(k) == obj && std::get<1>(k) >= 0x10000)
        out.insert({names.at(std::get<1>(k)), names.at(std::get<2>(k))});
    }
    return out;
  }
  // Tries both property names, each with both type names, and returns the first match. It returns
  // "" when the object has no class value.
  std::string classOf(uint32_t obj) const {
    for (const char* p : {"OMFI:OOBJ:ObjClass", "OMFI:ObjID"}) {
      for (const char* t : {"omfi:ClassID", "omfi:ObjectTag"}) {
        if (const ParsedValue* v = find(obj, p, t)) {
          auto b = bytes(*v);
          return std::string(b.begin(), b.end());
        }
      }
    }
    return "";
  }
  // Object IDs are gathered in a std::set, so the result is in ascending ID order; firstMedia
  // takes the lowest-numbered match.
  std::vector<uint32_t> objectsOfClass(const std::string& cls) const {
    std::set<uint32_t> objs;
    for (const auto& [k, v] : values) objs.insert(std::get<0>(k));
    std::vector<uint32_t> out;
    for (uint32_t o : objs) {
      if (classOf(o) == cls) out.push_back(o);
    }
    return out;
  }
};

// Reads the 24-byte label at the end of the file, then the TOC it points to. Name lookups are
// built last, from entries found anywhere in the TOC.
Parsed parseBento(const std::vector<uint8_t>& f) {
  Parsed r;
  r.file = &f;
  // The comma expression records the error and returns r with ok still false; the same form is
  // used for every early failure below.
  if (f.size() < 24) return r.error = "short", r;
  const uint8_t* label = &f[f.size() - 24];
  static const uint8_t kMagic[8] = {0xA4, 0x43, 0x4D, 0xA5, 0x48, 0x64, 0x72, 0xD7};
  if (std::memcmp(label, kMagic, 8) != 0) return r.error = "magic", r;
  // The byte order comes from which byte of the 2-byte format field is set. Format 2 written
  // little-endian is 02 00, so label[12] is 2 and the order is little; written big-endian it is 00
  // 02, so label[12] is 0.
  r.littleEndian = label[12] != 0;
  r.format = static_cast<int>(r.rd(label + 12, 2));
  // The block size is stored in KiB: a stored 1 gives 1024-byte blocks, which code 24 aligns to.
  uint64_t blockSize = r.rd(label + 10, 2) * 1024;
  r.tocOffset = r.rd(label + 16, 4);
  r.tocSize = r.rd(label + 20, 4);
  // A minor version of 1 together with a TOC size of 0 means the real offset and size are 8-byte
  // fields in a second label 48 bytes from the end. That label starts with 0xA5 and then the rest
  // of the magic.
  if (r.rd(label + 14, 2) == 1 && r.tocSize == 0) {
    const uint8_t* ext = &f[f.size() - 48];
    if (ext[0] != 0xA5 || std::memcmp(ext + 1, kMagic + 1, 7) != 0) return r.error = "extended magic", r;
    r.extended = true;
    r.tocOffset = r.rd(ext + 8, 8);
    r.tocSize = r.rd(ext + 16, 8);
  }
  // The check is written as tocSize > size - tocOffset rather than tocOffset + tocSize > size, so
  // that huge values cannot wrap round and pass.
  if (r.tocOffset > f.size() || r.tocSize > f.size() - r.tocOffset) return r.error = "toc bounds", r;
  const uint8_t* toc = &f[r.tocOffset];
  auto addSeg = [&](uint32_t o, uint32_t p, uint32_t t, Seg s) {
    // Bounds are checked in the same wrap-free form. A failure is recorded and parsing goes on, so
    // ok ends false; a later failure overwrites the message.
    if (!s.immediate && (s.offset > f.size() || s.length > f.size() - s.offset)) r.error = "segment bounds";
    r.values[{o, p, t}].segs.push_back(std::move(s));
  };
  // Format 1 uses fixed 24-byte entries. The property and type IDs keep only their low 24 bits,
  // the immediate flag is bit 0 of the 2-byte field at 22, and up to 4 immediate bytes sit at 12.
  if (r.format == 1) {
    // Trailing bytes too few for a whole entry are ignored.
    for (uint64_t i = 0; i + 24 <= r.tocSize; i += 24) {
      const uint8_t* e = toc + i;
      uint32_t o = static_cast<uint32_t>(r.rd(e, 4)), p = static_cast<uint32_t>(r.rd(e + 4, 4)) & 0xFFFFFF,
               t = static_cast<uint32_t>(r.rd(e + 8, 4)) & 0xFFFFFF;
      uint64_t len = r.rd(e + 16, 4);
      bool imm = r.rd(e + 22, 2) & 1;
      Seg s{imm, imm ? 0 : r.rd(e + 12, 4), len, {}, 0};
      if (imm) s.imm.assign(e + 12, e + 12 + std::min<uint64_t>(len, 4));
      addSeg(o, p, t, s);
    }
  } else {
    // In format 2, codes 1 to 3 set the current object, property and type, and these carry over to
    // every following segment entry until they change.
    uint32_t o = 0, p = 0, t = 0;
    uint64_t i = 0;
    // The loop keeps i at or below tocSize, so the subtraction cannot wrap.
    auto need = [&](uint64_t n) { return n <= r.tocSize - i; };
    while (i < r.tocSize) {
      uint8_t c = toc[i++];
      r.codes.insert(c);
      // 0xFF is a one-byte filler with no data.
      if (c == 0xFF) continue;
      if (c == 24) {
        // Jumps to the start of the next block. With 1024-byte blocks, a code at 1500 gives i =
        // (1500/1024 + 1) * 1024 = 2048; a code at 1023 gives 1024.
        i = ((i - 1) / blockSize + 1) * blockSize;
        continue;
      }
      // Indexed by code, each entry is the number of data bytes that follow that code byte; i
      // advances by it whatever the code does with the bytes.
      static const int kData[27] = {0, 12, 8, 4, 4, 8, 8, 12, 12, 0, 4, 4, 4, 4, 4, 4, 4, 4, 8, 8, 8, 12, 12, 12, 0, 16, 16};
      // Codes 0 and above 26 are refused before they can index past the 27-entry table.
      if (c > 26 || c == 0) return r.error = "bad code " + std::to_string(c), r;
      if (!need(kData[c])) return r.error = "entry past TOC end", r;
      const uint8_t* d = toc + i;
      i += kData[c];
      switch (c) {
        case 1: o = uint32_t(r.rd(d, 4)); p = uint32_t(r.rd(d + 4, 4)); t = uint32_t(r.rd(d + 8, 4)); break;
        case 2: p = uint32_t(r.rd(d, 4)); t = uint32_t(r.rd(d + 4, 4)); break;
        case 3: t = uint32_t(r.rd(d, 4)); break;
        case 4: break;
        case 15: r.values[{o, p, t}].refList = uint32_t(r.rd(d, 4)); break;
        case 5: case 6: addSeg(o, p, t, {false, r.rd(d, 4), r.rd(d + 4, 4), {}, c}); break;
        case 7: case 8: addSeg(o, p, t, {false, r.rd(d, 8), r.rd(d + 8, 4), {}, c}); break;
        case 25: case 26: addSeg(o, p, t, {false, r.rd(d, 8), r.rd(d + 8, 8), {}, c}); break;
        case 9: addSeg(o, p, t, {true, 0, 0, {}, c}); break;
        // Codes 10 to 13 carry 1 to 4 bytes (c - 9); code 14 carries 4.
        case 10: case 11: case 12: case 13: case 14: {
          size_t n = c == 14 ? 4 : c - 9;
          addSeg(o, p, t, {true, 0, n, std::vector<uint8_t>(d, d + n), c});
          break;
        }
        // Codes that have a table size but no case here, such as 16, end up in this branch; the
        // malformed-file test expects "reserved code 16".
        default: return r.error = "reserved code " + std::to_string(c), r;
      }
    }
  }
  // Values whose property ID is 23 or 24 and whose type ID is 21 give the global name of their
  // object, cut at the first zero byte.
  for (const auto& [k, v] : r.values) {
    if ((std::get<1>(k) == 23 || std::get<1>(k) == 24) && std::get<2>(k) == 21) {
      auto b = r.bytes(v);
      r.names[std::get<0>(k)] = std::string(b.begin(), std::find(b.begin(), b.end(), 0));
    }
  }
  r.ok = r.error.empty();
  return r;
}

// A process-local directory named after the process ID, so two runs of this binary at once do not
// share it. It sits in the anonymous namespace, apart from omfsrc::test::TempDir.
class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() / ("omfwriter_test_" + std::to_string(::getpid()));
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  fs::path operator/(const std::string& n) const { return path_ / n; }

 private:
  fs::path path_;
};

// Created on first use and removed when static objects are destroyed at exit. All tests in the
// process share it, so each test uses its own file names.
const TempDir& tmp() {
  static TempDir d;
  return d;
}

const fs::path kFixtures = OMFSRC_FIXTURES_DIR;

// ---- container round trips --------------------------------------------------

struct ContainerCase {
  const char* name;
  ContainerOptions options;
  SegmentCode code;
  // The layout of the 100,000-byte random value, which is large enough to be split.
  ValueLayout big;  // layout of the 100 KB value
};

// Six cases: both TOC formats, both metadata byte orders, the extended label, and NOP fill with
// objects in descending order. They use several segment codes and layouts.
std::vector<ContainerCase> containerCases() {
  std::vector<ContainerCase> c;
  ContainerOptions f2;
  ContainerOptions f2be;
  f2be.metadataOrder = Endian::Big;
  ContainerOptions f1;
  f1.tocFormat = 1;
  ContainerOptions f1be = f1;
  f1be.metadataOrder = Endian::Big;
  ContainerOptions ext;
  ext.extendedLabel = true;
  ContainerOptions tight;  // many EndOfBuffer jumps, NOPs and a reordered TOC
  tight.nopEvery = 3;
  tight.descendingObjects = true;
  // Splits the value into 777-byte chunks with 5-byte gaps, placed in reverse order.
  ValueLayout chunks = ValueLayout::chunks(777);
  chunks.gap = 5;
  chunks.reversePlacement = true;
  ValueLayout mixed;
  // Four segments whose codes are forced in order: two immediates of 4 bytes, then one
  // 4-byte-length and one 8-byte-length offset segment.
  mixed.split = {4, 4, 1000, 1000};
  mixed.codes = {SegmentCode::Immediate, SegmentCode::Immediate, SegmentCode::Offset8Len4, SegmentCode::Offset8Len8};
  c.push_back({"format2_le", f2, SegmentCode::Auto, {}});
  c.push_back({"format2_be", f2be, SegmentCode::Offset8Len4, chunks});
  c.push_back({"format2_extended_label", ext, SegmentCode::Offset8Len8, mixed});
  c.push_back({"format2_nops_descending", tight, SegmentCode::Auto, ValueLayout::chunks(3, SegmentCode::Offset4Len4)});
  c.push_back({"format1_le", f1, SegmentCode::Auto, chunks});
  c.push_back({"format1_be", f1be, SegmentCode::Offset4Len4, ValueLayout::chunks(4096)});
  return c;
}

TEST(ContainerWriter, EveryValueReadsBackThroughAnIndependentParser) {
  // A fixed seed, so the random bytes are the same on every run.
  std::mt19937 rng(20260101);
  std::set<int> codesSeen;
  for (const auto& tc : containerCases()) {
    SCOPED_TRACE(tc.name);
    ContainerWriter w(tc.options);
    std::vector<std::tuple<ContainerWriter::ValueId, uint32_t, std::string, std::string, std::vector<uint8_t>>> expect;
    auto add = [&](uint32_t obj, std::string p, std::string t, std::vector<uint8_t> b, ValueLayout l) {
      auto id = w.addValue(obj, p, t, DataSource::bytes(b), l);
      expect.push_back({id, obj, p, t, b});
    };
    std::vector<uint8_t> big(100000);
    for (auto& b : big) b = static_cast<uint8_t>(rng());
    uint32_t a = w.newObjectId(), b = w.newObjectId();
    for (size_t n = 0; n <= 9; ++n) {  // every immediate length, and just past it
      std::vector<uint8_t> v(n);
      for (auto& x : v) x = static_cast<uint8_t>(rng());
      // Lengths up to 4 use Auto so they may be immediate. Longer ones take the case's code, since
      // an immediate cannot hold more than 4 bytes (see RejectsWhatTheFormatCannotHold).
      add(a, "OMFI:TEST:Len" + std::to_string(n), "omfi:DataValue", v, ValueLayout::with(n <= 4 ? SegmentCode::Auto : tc.code));
    }
    add(a, "OMFI:TEST:Big", "omfi:DataValue", big, tc.big);
    // A second type of the same property: the NewType entry (code 3).
    add(a, "OMFI:TEST:Len3", "omfi:Int32", {1, 2, 3, 4}, {});
    for (int i = 0; i < 200; ++i)  // enough entries to fill several TOC blocks
      add(b, "OMFI:TEST:P" + std::to_string(i), "omfi:UInt32", {uint8_t(i), 0, 0, 1}, ValueLayout::with(tc.code));

    auto file = w.writeToMemory();
    Parsed r = parseBento(file);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.format, tc.options.tocFormat);
    EXPECT_EQ(r.littleEndian, tc.options.metadataOrder == Endian::Little);
    EXPECT_EQ(r.extended, tc.options.extendedLabel);
    EXPECT_EQ(r.tocOffset + r.tocSize + (r.extended ? 48 : 24), file.size());
    for (const auto& [id, obj, p, t, bytes] : expect) {
      SCOPED_TRACE(p + " " + t);
      const ParsedValue* v = r.find(obj, p, t);
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(r.bytes(*v), bytes);
      // Segment counts must match the writer's record. Offsets are compared only for non-immediate
      // segments, since immediates have no file offset.
      ASSERT_EQ(v->segs.size(), w.segments(id).size());
      for (size_t s = 0; s < v->segs.size(); ++s) {
        if (!v->segs[s].immediate) {
          EXPECT_EQ(v->segs[s].offset, w.segments(id)[s].fileOffset);
        }
      }
    }
    // Object 1 describes the TOC and the whole container.
    const ParsedValue* self = &r.values[std::make_tuple(1u, 4u, 19u)];
    ASSERT_EQ(self->segs.size(), 1u);
    EXPECT_EQ(self->segs[0].offset, r.tocOffset);
    EXPECT_EQ(self->segs[0].length, r.tocSize);
    // Property 5 of object 1 has a length equal to the whole file size.
    EXPECT_EQ(r.values[std::make_tuple(1u, 5u, 19u)].segs.at(0).length, file.size());
    if (tc.options.tocFormat == 2) {
      EXPECT_TRUE(r.codes.count(24)) << "200 entries fit no single 1 KiB block";
      EXPECT_TRUE(r.codes.count(3)) << "second type of a property";
      EXPECT_TRUE(r.codes.count(9)) << "empty immediate";
      // The writer pads the format-2 TOC to a multiple of 4 bytes.
      EXPECT_EQ(r.tocSize % 4, 0u);
    }
    codesSeen.insert(r.codes.begin(), r.codes.end());
  }
  // The codes no reference-writer file holds are all made somewhere above.
  for (int c : {3, 7, 8, 9, 12, 14, 25, 26, 0xFF})
    EXPECT_TRUE(codesSeen.count(c)) << "code " << c;
}

TEST(ContainerWriter, RejectsWhatTheFormatCannotHold) {
  ContainerWriter w;
  uint32_t o = w.newObjectId();
  // Five bytes cannot be immediate. The writer accepts the value here and throws only when it lays
  // out the file.
  w.addValue(o, "OMFI:TEST:A", "omfi:DataValue", DataSource::fill(5, 1), ValueLayout::with(SegmentCode::Immediate));
  EXPECT_THROW(w.writeToMemory(), std::invalid_argument);

  ContainerOptions f1;
  f1.tocFormat = 1;
  ContainerWriter w1(f1);
  uint32_t o1 = w1.newObjectId();
  // Format-1 entries have 4-byte offset fields, so a code with an 8-byte offset is refused at
  // write time.
  w1.addValue(o1, "OMFI:TEST:A", "omfi:DataValue", DataSource::fill(8, 1), ValueLayout::with(SegmentCode::Offset8Len4));
  EXPECT_THROW(w1.writeToMemory(), std::invalid_argument);

  // An empty DataSource is refused as soon as it is added.
  EXPECT_THROW(w.addValue(o, "OMFI:TEST:A", "omfi:DataValue", DataSource{}), std::invalid_argument);
}

// Past 4 GiB the writer must switch to 8-byte offsets and the extended label.
// The media is a hole, so this costs no disk space where sparse files exist.
TEST(ContainerWriter, FilesPast4GiBUseWideCodesAndTheExtendedLabel) {
  // Writes one byte at 1 GiB and checks how much disk it took: st_blocks counts 512-byte units,
  // and more than 1 MiB means the filesystem made no hole, so the 5 GiB file would really use 5
  // GiB.
  fs::path probe = tmp() / "sparse_probe";
  {
    std::FILE* f = std::fopen(probe.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fseeko(f, off_t{1} << 30, SEEK_SET);
    std::fputc(1, f);
    std::fclose(f);
  }
  struct stat st {};
  ::stat(probe.c_str(), &st);
  fs::remove(probe);
  if (uint64_t(st.st_blocks) * 512 > (uint64_t{1} << 20)) GTEST_SKIP() << "no sparse files in " << probe.parent_path();

  OmfFileSpec fileSpec;
  MediaSpec m;
  m.data = DataSource::concat({DataSource::zeros((uint64_t{5} << 30) - 100), DataSource::fill(100, 0xAB)});
  m.descriptor = CdciDescriptor::typical("DV/C", 720, 576, 0, {25, 1}, 37282, {23, 336});
  m.dataLayout.split = {uint64_t{9} << 29};  // 4.5 GiB (code 25), then a segment past 4 GiB (code 7)
  fileSpec.media.push_back(m);
  fs::path p = tmp() / "big.omf";
  WrittenOmf w = writeOmf(p, fileSpec);
  EXPECT_GT(w.fileSize, uint64_t{5} << 30);
  ASSERT_EQ(w.media[0].dataSegments.size(), 2u);

  // Only the tail matters; read label, extended label and TOC from the end.
  std::ifstream in(p, std::ios::binary);
  // The extended label fills the last 48 bytes, and the ordinary label is its second half, at tail
  // + 24.
  in.seekg(-48, std::ios::end);
  uint8_t tail[48];
  in.read(reinterpret_cast<char*>(tail), 48);
  EXPECT_EQ(tail[0], 0xA5);
  EXPECT_EQ(tail[24 + 14], 1);  // minor version 1 marks the extended label
  uint64_t tocOffset = 0, tocSize = 0;
  // The 8-byte offset and size are put together least significant byte first, the metadata order
  // this spec leaves at its default.
  for (int i = 0; i < 8; ++i) {
    tocOffset |= uint64_t{tail[8 + i]} << (8 * i);
    tocSize |= uint64_t{tail[16 + i]} << (8 * i);
  }
  EXPECT_EQ(tocOffset + tocSize + 48, w.fileSize);
  std::vector<uint8_t> toc(tocSize);
  in.seekg(static_cast<std::streamoff>(tocOffset));
  in.read(reinterpret_cast<char*>(toc.data()), static_cast<std::streamsize>(tocSize));
  // The image data's second segment lies past 4 GiB: a code-7 entry naming it.
  uint64_t second = w.media[0].dataSegments[1].fileOffset;
  ASSERT_GE(second, uint64_t{1} << 32);
  // Searches for code 7 followed by the second segment's 8-byte offset. The first segment is 9 <<
  // 29 = 4,831,838,208 bytes long, so the second starts past 2^32.
  std::vector<uint8_t> entry{7};
  for (int i = 0; i < 8; ++i) entry.push_back(uint8_t(second >> (8 * i)));
  EXPECT_NE(std::search(toc.begin(), toc.end(), entry.begin(), entry.end()), toc.end());
  // The first segment is longer than 4 GiB: code 26 (continued 8/8) with its length.
  std::vector<uint8_t> first{26};
  for (int i = 0; i < 8; ++i) first.push_back(uint8_t(w.media[0].dataOffset >> (8 * i)));
  for (int i = 0; i < 8; ++i) first.push_back(uint8_t((uint64_t{9} << 29) >> (8 * i)));
  EXPECT_NE(std::search(toc.begin(), toc.end(), first.begin(), first.end()), toc.end());
  // Reads the last 100 bytes of the image data, which must be the 0xAB fill.
  in.seekg(static_cast<std::streamoff>(w.media[0].dataOffset + w.media[0].dataSize - 100));
  char last[100];
  in.read(last, 100);
  EXPECT_EQ(static_cast<uint8_t>(last[99]), 0xAB);
  in.close();
  fs::remove(p);
}

// ---- OMF files against the fixtures -------------------------------------------

struct FixtureCase {
  const char* fixture;
  OmfRevision revision;
  // Builds the wrap options that reproduce the fixture's media.
  VideoWrapOptions (*options)();
};

VideoWrapOptions dvPal() {
  VideoWrapOptions o;
  o.codec = "DV/C";
  o.data = DataSource::file(kFixtures / "media/dv25_pal_720x576.dif");
  return o;
}
VideoWrapOptions dvPalRev1() {
  VideoWrapOptions o = dvPal();
  o.revision = OmfRevision::Rev1;
  // 3 frames of 144000 bytes each, the per-frame size that BundledSampleIsFiveDvPalFrames also
  // steps by.
  o.data = o.data.slice(0, 3 * 144000);  // the fixture holds the first 3 frames
  return o;
}
VideoWrapOptions jfifPal() {
  VideoWrapOptions o;
  o.codec = "JFIF";
  // Names frame00_field1.jpg through frame05_field2.jpg: 12 fields pushed two per frame, in frame
  // order.
  for (int f = 0; f < 6; ++f) {
    for (int k = 1; k <= 2; ++k) {
      char name[64];
      std::snprintf(name, sizeof name, "frame%02d_field%d.jpg", f, k);
      o.jpegFields.push_back(kFixtures / "media/jfif_pal_720x296_fields" / name);
    }
  }
  o.lineMap = std::vector<int32_t>{15, 328};
  return o;
}
VideoWrapOptions jfifPalRev1() {
  VideoWrapOptions o = jfifPal();
  o.revision = OmfRevision::Rev1;
  return o;
}
VideoWrapOptions auncPalFields() {
  VideoWrapOptions o;
  o.codec = "AUNC";
  o.height = 296;
  o.layout = 1;
  o.lineMap = std::vector<int32_t>{15, 328};
  o.data = DataSource::file(kFixtures / "media/aunc_pal_720x296_uyvy_fields.raw");
  return o;
}
VideoWrapOptions dvNtsc() {
  VideoWrapOptions o;
  o.codec = "DV/C";
  o.rate = {2997, 100};
  o.data = DataSource::file(kFixtures / "media/dv25_ntsc_720x480.dif");
  return o;
}
VideoWrapOptions jfifNtsc() {
  VideoWrapOptions o;
  o.codec = "JFIF";
  o.rate = {2997, 100};
  for (int f = 0; f < 6; ++f) {
    for (int k = 1; k <= 2; ++k) {
      char name[64];
      std::snprintf(name, sizeof name, "frame%02d_field%d.jpg", f, k);
      o.jpegFields.push_back(kFixtures / "media/jfif_ntsc_720x248_fields" / name);
    }
  }
  o.lineMap = std::vector<int32_t>{16, 278};
  return o;
}
VideoWrapOptions auncNtscFull() {
  VideoWrapOptions o;
  o.codec = "AUNC";
  o.rate = {2997, 100};
  o.data = DataSource::file(kFixtures / "media/aunc_ntsc_720x486_uyvy_full.raw");
  return o;
}
VideoWrapOptions mpegLongGop() {  // no constant frame size: frames counted from picture start codes
  VideoWrapOptions o;
  o.codec = "MPG2";
  o.data = DataSource::file(kFixtures / "media/mpeg2_longgop_pal_720x576_420.m2v");
  return o;
}
VideoWrapOptions mpegImx() {
  VideoWrapOptions o;
  o.codec = "MPG2";
  o.layout = 1;
  // A constant frame size, so frames are counted by size rather than by scanning the stream.
  o.frameSize = 250000;
  o.lineMap = std::vector<int32_t>{7, 320};
  o.data = DataSource::file(kFixtures / "media/mpeg2_imx50_pal_720x608_422_intra.m2v");
  return o;
}

// The data object and the descriptor of the file's first media.
std::pair<uint32_t, uint32_t> firstMedia(const Parsed& r) {
  for (const char* cls : {"IDAT", "JPEG"}) {
    auto d = r.objectsOfClass(cls);
    if (!d.empty()) {
      for (const char* dc : {"CDCI", "JPED"}) {
        auto desc = r.objectsOfClass(dc);
        if (!desc.empty()) return {d[0], desc[0]};
      }
    }
  }
  return {0, 0};
}

TEST(OmfWriter, WrappedFixtureMediaMatchesTheReferenceWritersFiles) {
  const FixtureCase cases[] = {
      {"omf2_dv_pal.omf", OmfRevision::Rev2, dvPal},
      {"omf1_dv_pal.omf", OmfRevision::Rev1, dvPalRev1},
      {"omf2_jfif_pal_fields.omf", OmfRevision::Rev2, jfifPal},
      {"omf1_jfif_pal_fields.omf", OmfRevision::Rev1, jfifPalRev1},
      {"omf2_aunc_pal_fields.omf", OmfRevision::Rev2, auncPalFields},
      {"omf2_mpg2_imx_pal.omf", OmfRevision::Rev2, mpegImx},
      {"omf2_dv_ntsc.omf", OmfRevision::Rev2, dvNtsc},
      {"omf2_jfif_ntsc_fields.omf", OmfRevision::Rev2, jfifNtsc},
      {"omf2_aunc_ntsc_full.omf", OmfRevision::Rev2, auncNtscFull},
      {"omf2_mpg2_longgop_pal.omf", OmfRevision::Rev2, mpegLongGop},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    auto ref = slurp(kFixtures / "omf" / c.fixture);
    ASSERT_FALSE(ref.empty());
    fs::path out = tmp() / (std::string("ours_") + c.fixture);
    // Both files are parsed by the same independent reader, so the comparison does not depend on
    // the library's own reader.
    WrittenOmf w = writeVideoOmf(out, c.options());
    auto ours = slurp(out);
    Parsed a = parseBento(ref), b = parseBento(ours);
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_TRUE(b.ok) << b.error;
    EXPECT_EQ(a.format, b.format);
    // Object 1 is the header in both files.
    EXPECT_EQ(a.classOf(1), "HEAD");
    EXPECT_EQ(b.classOf(1), "HEAD");

    auto [refData, refDesc] = firstMedia(a);
    auto [ourData, ourDesc] = firstMedia(b);
    ASSERT_NE(refData, 0u);
    ASSERT_NE(ourData, 0u);
    EXPECT_EQ(a.classOf(refDesc), b.classOf(ourDesc));
    EXPECT_EQ(a.classOf(refData), b.classOf(ourData));
    // Same image data, byte for byte, where the writer says it put it.
    const ParsedValue* ra = a.find(refData, "OMFI:IDAT:ImageData", "omfi:DataValue");
    const ParsedValue* rb = b.find(ourData, "OMFI:IDAT:ImageData", "omfi:DataValue");
    ASSERT_TRUE(ra && rb);
    EXPECT_TRUE(a.bytes(*ra) == b.bytes(*rb));
    // The writer's reported dataOffset must be where the TOC places the first image-data segment.
    EXPECT_EQ(rb->segs.at(0).offset, w.media[0].dataOffset);
    // The descriptor values a reader uses are the fixture's, under the same
    // property and type names. (The fixtures differ from the README-level
    // defaults only in display geometry, which the wrapper leaves at the stored size.)
    for (const char* p : {"OMFI:DIDD:Compression", "OMFI:DIDD:StoredWidth", "OMFI:DIDD:StoredHeight",
                          "OMFI:DIDD:FrameLayout", "OMFI:DIDD:VideoLineMap", "OMFI:MDFL:SampleRate", "OMFI:MDFL:Length",
                          "OMFI:CDCI:BlackReferenceLevel", "OMFI:CDCI:WhiteReferenceLevel", "OMFI:CDCI:ColorRange",
                          "OMFI:DIDD:ClientFillEnd", "OMFI:DIDD:DIDResolutionID"}) {
      SCOPED_TRACE(p);
      std::string refType, ourType;
      for (const auto& [n, t] : a.propertiesOf(refDesc)) {
        if (n == p) refType = t;
      }
      for (const auto& [n, t] : b.propertiesOf(ourDesc)) {
        if (n == p) ourType = t;
      }
      EXPECT_EQ(refType, ourType);
      if (refType.empty()) continue;
      EXPECT_EQ(a.bytes(*a.find(refDesc, p, refType)), b.bytes(*b.find(ourDesc, p, ourType)));
    }
    // The media data names the file mob, as in the fixture.
    std::string mobIdProp = "OMFI:MDAT:MobID";
    // Only revision 2 is checked: exactly one source mob, whose MobID must equal the one the media
    // data names.
    if (c.revision == OmfRevision::Rev2) {
      auto smobs = b.objectsOfClass("SMOB");
      ASSERT_EQ(smobs.size(), 1u);
      EXPECT_EQ(b.bytes(*b.find(ourData, mobIdProp, "omfi:UID")), b.bytes(*b.find(smobs[0], "OMFI:MOBJ:MobID", "omfi:UID")));
    }
    // JPEG: the frame index and the JPED offset to it agree with the fixture.
    if (const ParsedValue* fi = a.find(refData, "OMFI:JPEG:FrameIndex", "omfi:Position32Array")) {
      const ParsedValue* ofi = b.find(ourData, "OMFI:JPEG:FrameIndex", "omfi:Position32Array");
      ASSERT_NE(ofi, nullptr);
      EXPECT_EQ(a.bytes(*fi), b.bytes(*ofi));
      EXPECT_EQ(ofi->segs[0].offset, w.media[0].frameIndexOffset);
      auto off = b.bytes(*b.find(ourDesc, "OMFI:JPED:OffsetToFrameIndexes", "omfi:Int64"));
      uint64_t v = 0;
      for (int i = 0; i < 8; ++i) v |= uint64_t{off[i]} << (8 * i);
      // The offset is read as 8 little-endian bytes and counts from the image data's start to just
      // past the index's 2-byte count. With image data at 1000 and the index at 5000, it must be
      // 4002.
      EXPECT_EQ(v, ofi->segs[0].offset + 2 - rb->segs[0].offset);
    }
  }
}

// Big-endian OMF values with big-endian metadata; rev 1 with a descriptor in
// the other byte order; references with keys that are not object IDs.
TEST(OmfWriter, ByteOrdersAndReferenceKeys) {
  OmfFileSpec fileSpec;
  fileSpec.omf.byteOrder = Endian::Big;
  fileSpec.omf.container.metadataOrder = Endian::Big;
  // Reference keys are written as object ID + 0x1000, so a key no longer equals the object ID it
  // names.
  fileSpec.omf.keyBias = 0x1000;
  fileSpec.media.push_back(videoMedia(dvPal()));
  fileSpec.media[0].descriptor.lengthType = LengthType::Length64;
  fs::path p = tmp() / "be.omf";
  WrittenOmf w = writeOmf(p, fileSpec);
  auto f = slurp(p);
  Parsed r = parseBento(f);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(r.littleEndian);
  uint32_t desc = w.media[0].descriptorObject;
  // 720 is 0x2D0, written big-endian.
  EXPECT_EQ(r.bytes(*r.find(desc, "OMFI:DIDD:StoredWidth", "omfi:Int32")), (std::vector<uint8_t>{0, 0, 2, 0xD0}));
  // A length of 5 frames as a big-endian 64-bit value.
  EXPECT_EQ(r.bytes(*r.find(desc, "OMFI:MDFL:Length", "omfi:Length64")), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 5}));
  EXPECT_EQ(r.bytes(*r.find(1, "OMFI:HEAD:ByteOrder", "omfi:Int16")), (std::vector<uint8_t>{'M', 'M'}));
  // The file mob's descriptor reference: key = ID + bias, resolved by the recording object.
  const ParsedValue* ref = r.find(w.media[0].fileMobObject, "OMFI:SMOB:MediaDescription", "omfi:ObjRef");
  ASSERT_NE(ref, nullptr);
  auto key = r.bytes(*ref);
  EXPECT_EQ(r.rd(key.data(), 4), desc + 0x1000);
  // The list named by refList maps keys to objects. Its single pair is the key desc + 0x1000, then
  // desc itself.
  auto pairs = r.bytes(r.values.at(std::make_tuple(ref->refList, 31u, 32u)));
  ASSERT_EQ(pairs.size(), 8u);
  EXPECT_EQ(r.rd(pairs.data(), 4), desc + 0x1000);
  EXPECT_EQ(r.rd(pairs.data() + 4, 4), desc);

  // A frame index past 4 GiB: low positions in FrameIndex, the rest in
  // FrameIndexExt, both in the OMF byte order (big-endian here).
  OmfFileSpec j = fileSpec;
  j.media[0] = videoMedia(jfifPal());
  j.media[0].frameIndex = std::vector<uint64_t>{0, 0xFFFFFFF0, uint64_t{1} << 32, uint64_t{5} << 32};
  fs::path pj = tmp() / "ext_index.omf";
  WrittenOmf wj = writeOmf(pj, j);
  auto fj = slurp(pj);
  Parsed rj = parseBento(fj);
  ASSERT_TRUE(rj.ok) << rj.error;
  uint32_t jd = wj.media[0].dataObject;
  // A 2-byte count of 2, then the positions 0 and 0xFFFFFFF0, all big-endian.
  EXPECT_EQ(rj.bytes(*rj.find(jd, "OMFI:JPEG:FrameIndex", "omfi:Position32Array")),
            (std::vector<uint8_t>{0, 2, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xF0}));
  // A count of 2, then 1 << 32 and 5 << 32 as 8-byte big-endian positions.
  EXPECT_EQ(rj.bytes(*rj.find(jd, "OMFI:JPEG:FrameIndexExt", "omfi:Position64Array")),
            (std::vector<uint8_t>{0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0}));

  OmfFileSpec r1;
  r1.omf.revision = OmfRevision::Rev1;
  VideoWrapOptions o = dvPalRev1();
  o.revision = OmfRevision::Rev1;
  r1.media.push_back(videoMedia(o));
  r1.media[0].descriptor.objectOrder = Endian::Big;
  fs::path p1 = tmp() / "rev1_mixed.omf";
  WrittenOmf w1 = writeOmf(p1, r1);
  auto f1 = slurp(p1);
  Parsed q = parseBento(f1);
  ASSERT_TRUE(q.ok) << q.error;
  uint32_t d1 = w1.media[0].descriptorObject;
  EXPECT_EQ(q.bytes(*q.find(d1, "OMFI:ByteOrder", "omfi:Short")), (std::vector<uint8_t>{'M', 'M'}));
  // 576 is 0x240, in the descriptor's big-endian order.
  EXPECT_EQ(q.bytes(*q.find(d1, "OMFI:DIDD:StoredHeight", "omfi:Long")), (std::vector<uint8_t>{0, 0, 2, 0x40}));
  EXPECT_EQ(q.bytes(*q.find(1, "OMFI:ByteOrder", "omfi:Short")), (std::vector<uint8_t>{'I', 'I'}));
  // Rev-1 references are 8 bytes: the ID then zeros.
  auto phys = q.bytes(*q.find(w1.media[0].fileMobObject, "OMFI:MOBJ:PhysicalMedia", "omfi:ObjRef"));
  EXPECT_EQ(phys, (std::vector<uint8_t>{uint8_t(d1), uint8_t(d1 >> 8), uint8_t(d1 >> 16), 0, 0, 0, 0, 0}));
}

// The bundled sample: a revision-2 file holding five DV PAL frames.
TEST(OmfWriter, BundledSampleIsFiveDvPalFrames) {
  auto f = slurp(fs::path(OMFSRC_SOURCE_DIR) / "samples/sample.omf");
  ASSERT_FALSE(f.empty());
  // The bundled sample must stay under 1 MiB.
  EXPECT_LT(f.size(), 1u << 20);
  Parsed r = parseBento(f);
  ASSERT_TRUE(r.ok) << r.error;
  auto [data, desc] = firstMedia(r);
  ASSERT_NE(data, 0u);
  auto bytes = r.bytes(*r.find(data, "OMFI:IDAT:ImageData", "omfi:DataValue"));
  // Five frames of 144000 bytes each, each checked at its first byte and its 4th byte.
  ASSERT_EQ(bytes.size(), 5u * 144000);
  for (size_t n = 0; n < 5; ++n) {
    // DIF header block, 625/50 flag set.
    EXPECT_EQ(bytes[n * 144000], 0x1F);
    EXPECT_EQ(bytes[n * 144000 + 3] & 0x80, 0x80);
  }
  auto compression = r.bytes(*r.find(desc, "OMFI:DIDD:Compression", "omfi:String"));
  // The compared string is 5 bytes long, so the stored value must include the terminating zero
  // byte.
  EXPECT_EQ(std::string(compression.begin(), compression.end()), std::string("DV/C", 5));
}

// ---- broken files ----------------------------------------------------------------

TEST(Malformed, EachCaseBreaksWhatItSays) {
  for (const auto& mi : allMalformations()) {
    SCOPED_TRACE(mi.name);
    // Every case can also be made from the revision-1 layouts.
    for (OmfRevision rev : {OmfRevision::Rev1, OmfRevision::IMA}) {
      fs::path p1 = tmp() / (std::string("bad1_") + mi.name + ".omf");
      EXPECT_NO_THROW(writeMalformed(p1, mi.m, rev));
      EXPECT_TRUE(fs::exists(p1));
    }
    fs::path p = tmp() / (std::string("bad_") + mi.name + ".omf");
    writeMalformed(p, mi.m);
    auto f = slurp(p);
    Parsed r = parseBento(f);
    switch (mi.m) {
      case Malformation::EmptyFile: EXPECT_TRUE(f.empty()); break;
      case Malformation::NotOmf:
      // Both cases must fail the parser's magic check.
      case Malformation::BadMagic: EXPECT_EQ(r.error, "magic"); break;
      case Malformation::TocOffsetPastEnd:
      case Malformation::TocSizePastEnd: EXPECT_EQ(r.error, "toc bounds"); break;
      case Malformation::ValueOffsetPastEnd:
      case Malformation::ValueLengthPastEnd:
      case Malformation::ValueLengthHuge: EXPECT_EQ(r.error, "segment bounds"); break;
      case Malformation::TocUnknownCode: EXPECT_EQ(r.error, "reserved code 16"); break;
      case Malformation::TocEntryCrossesEnd: EXPECT_EQ(r.error, "entry past TOC end"); break;
      case Malformation::ArrayCountLies: {
        ASSERT_TRUE(r.ok) << r.error;
        // The value is 6 bytes, a 2-byte count and one 4-byte reference, yet its first count byte
        // reads 200.
        auto list = r.bytes(*r.find(1, "OMFI:HEAD:MediaData", "omfi:ObjRefArray"));
        EXPECT_EQ(list.size(), 6u);
        EXPECT_EQ(list[0], 200);
        break;
      }
      case Malformation::FrameIndexCountLies: {
        ASSERT_TRUE(r.ok) << r.error;
        auto jpeg = r.objectsOfClass("JPEG");
        ASSERT_EQ(jpeg.size(), 1u);
        auto fi = r.bytes(*r.find(jpeg[0], "OMFI:JPEG:FrameIndex", "omfi:Position32Array"));
        // A 2-byte count plus four 4-byte positions, with the count bytes both 0xFF.
        EXPECT_EQ(fi.size(), 2u + 4 * 4);
        EXPECT_EQ(fi[0], 0xFF);
        EXPECT_EQ(fi[1], 0xFF);
        break;
      }
      case Malformation::MissingReference: {
        ASSERT_TRUE(r.ok) << r.error;
        auto list = r.bytes(*r.find(1, "OMFI:HEAD:MediaData", "omfi:ObjRefArray"));
        ASSERT_EQ(list.size(), 6u);
        // The reference just after the 2-byte count names an object that has no class value.
        EXPECT_TRUE(r.classOf(uint32_t(r.rd(list.data() + 2, 4))).empty());
        break;
      }
      case Malformation::ReferenceCycle: {
        ASSERT_TRUE(r.ok) << r.error;
        auto clsd = r.objectsOfClass("CLSD");
        std::map<uint32_t, uint32_t> parent;
        std::map<std::string, uint32_t> byName;
        for (uint32_t c : clsd) {
          auto n = r.bytes(*r.find(c, "OMFI:CLSD:Class", "omfi:ClassID"));
          byName[std::string(n.begin(), n.end())] = c;
          if (const ParsedValue* pv = r.find(c, "OMFI:CLSD:ParentClass", "omfi:ObjRef"))
            parent[c] = uint32_t(r.rd(r.bytes(*pv).data(), 4));
        }
        // Following the ParentClass references twice from CYCA returns to CYCA.
        EXPECT_EQ(parent[parent[byName["CYCA"]]], byName["CYCA"]);
        EXPECT_EQ(r.objectsOfClass("CYCA").size(), 1u);
        break;
      }
      case Malformation::AbsurdSizes:
      case Malformation::ZeroSizes: {
        ASSERT_TRUE(r.ok) << r.error;
        auto desc = r.objectsOfClass("CDCI");
        ASSERT_EQ(desc.size(), 1u);
        auto h = r.bytes(*r.find(desc[0], "OMFI:DIDD:StoredHeight", "omfi:Int32"));
        // StoredHeight is little-endian here, so h[3] is its most significant byte: 0x7F for
        // absurd sizes, 0 for zero sizes.
        EXPECT_EQ(h[3], mi.m == Malformation::AbsurdSizes ? 0x7F : 0x00);
        break;
      }
    }
  }
}

TEST(Malformed, TruncationPointsCutAtTheFilesBoundaries) {
  fs::path p = tmp() / "whole.omf";
  writeMalformed(p, Malformation::ZeroSizes);  // any small well-formed container
  auto whole = slurp(p);
  Parsed r = parseBento(whole);
  ASSERT_TRUE(r.ok);
  // Each truncation point is a file size that ends at one of the file's boundaries; at least six
  // are expected.
  auto points = truncationPoints(p);
  ASSERT_GE(points.size(), 6u);
  for (const auto& tp : points) {
    SCOPED_TRACE(tp.what);
    ASSERT_LT(tp.size, whole.size());
    fs::path cut = tmp() / "cut.omf";
    writeTruncated(p, cut, tp.size);
    EXPECT_EQ(fs::file_size(cut), tp.size);
    // With true, the cut file also gets a 24-byte label appended, so its size is tp.size + 24.
    writeTruncated(p, cut, tp.size, true);
    auto kept = slurp(cut);
    ASSERT_EQ(kept.size(), tp.size + 24);
    // The label survives, so only the bounds checks can reject the file.
    Parsed k = parseBento(kept);
    // A cut before the TOC's end leaves the label pointing past the data, so the parser's bounds
    // checks must refuse it.
    if (tp.size < r.tocOffset + r.tocSize) {
      EXPECT_FALSE(k.ok);
    }
  }
}

}  // namespace
