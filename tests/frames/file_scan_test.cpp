// The 4-byte signature search and the first-frame scan of files whose media
// index is inconsistent.
#include "frames/file_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "omf/media_descriptor.h"

namespace omfsrc {
namespace {

// Exact-size heap copy, so that a read one byte too far is caught by ASan.
std::unique_ptr<uint8_t[]> exact(const std::vector<uint8_t>& bytes) {
  std::unique_ptr<uint8_t[]> p(new uint8_t[bytes.size()]);
  std::memcpy(p.get(), bytes.data(), bytes.size());
  return p;
}

TEST(FindPattern, EndAndStartRules) {
  // findPattern returns the offset just past a match, and only when at least one byte follows that
  // match before end. A result of 0 means no match, and no real match can give 0 because a match
  // ends at offset 4 or later. Example: the pattern at bytes 2..5 with end 8 gives 6, while with
  // end 6 nothing follows it and the result is 0.
  const uint32_t kPattern = 0x1F0700BF;
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    uint32_t end;
    uint32_t start;
    uint32_t expected;
  } cases[] = {
      {"whole data is the pattern, end 4", {0x1F, 0x07, 0x00, 0xBF}, 4, 0, 0},
      {"whole data is the pattern, end 5", {0x1F, 0x07, 0x00, 0xBF, 0x00}, 5, 0, 4},
      {"match in the middle", {1, 2, 0x1F, 0x07, 0x00, 0xBF, 9, 9}, 8, 0, 6},
      {"match ending on the last byte", {1, 2, 0x1F, 0x07, 0x00, 0xBF}, 6, 0, 0},
      {"match ending on the byte before the last", {1, 0x1F, 0x07, 0x00, 0xBF, 7}, 6, 0, 5},
      {"start skips an earlier match",
       {0x1F, 0x07, 0x00, 0xBF, 0x1F, 0x07, 0x00, 0xBF, 0}, 9, 4, 8},
      {"start past the first match finds nothing", {0x1F, 0x07, 0x00, 0xBF, 0, 0}, 6, 1, 0},
      {"no match", {1, 2, 3, 4, 5, 6, 7, 8}, 8, 0, 0},
      {"fewer than 4 bytes before end", {0x1F, 0x07, 0x00}, 3, 0, 0},
      {"start at end", {0x1F, 0x07, 0x00, 0xBF, 0}, 5, 5, 0},
      {"near match then match", {0x1F, 0x07, 0x00, 0x3F, 0x1F, 0x07, 0x00, 0xBF, 1}, 9, 0, 8},
  };
  for (const Case& c : cases) {
    auto data = exact(c.data);
    // The last argument is the pattern length. The search begins at start, so a match beginning
    // before start is not found: start 4 in the nine-byte case finds only the second copy and
    // returns 8.
    EXPECT_EQ(findPattern(data.get(), c.end, c.start, kPattern, 4), c.expected) << c.what;
  }
}

// A 2 MiB-like buffer (smaller: the rules do not depend on the size) with
// bytes placed at given positions.
struct Bytes {
  std::vector<uint8_t> data;
  // The 0x55 filler is not the first byte of any pattern placed below, so only the placed bytes
  // can match.
  explicit Bytes(size_t size) : data(size, 0x55) {}
  Bytes& at(size_t pos, std::initializer_list<uint8_t> bytes) {
    // A later call overwrites bytes an earlier one placed, and returning *this lets each case
    // chain omfiAt and at calls.
    std::copy(bytes.begin(), bytes.end(), data.begin() + pos);
    return *this;
  }
  Bytes& omfiAt(size_t pos) { return at(pos, {'o', 'm', 'f', 'i'}); }
};

// For DV, a result is the offset of the first DIF header that has an omfi marker before it and
// accepted bytes after it. For the uncompressed and unknown codecs, a result is the offset just
// past a FF FF FF D9 fill that an accepted quad follows, so the fill at 2000 gives 2004. Data that
// begins with a header or quad gives 0, as do a JFIF codec and a header or fill too near the end
// to check what follows.
TEST(ScanForFirstFrame, SignatureCases) {
  // The two DIF headers differ only in their fourth byte, and the cases below show that a 625 scan
  // ignores a 525 header.
  const std::initializer_list<uint8_t> dif625 = {0x1F, 0x07, 0x00, 0xBF, 0xF8, 0x78, 0x78, 0x78};
  const std::initializer_list<uint8_t> dif525 = {0x1F, 0x07, 0x00, 0x3F, 0xF8, 0x78, 0x78, 0x78};
  struct Case {
    const char* what;
    Bytes bytes;
    CodecKind codecKind;
    uint32_t expected;
  } cases[] = {
      {"DV 625: omfi before the DIF header", Bytes(8192).omfiAt(100).at(4096, dif625), CodecKind::DvPal,
       4096},
      {"DV 625: omfi only after the DIF header", Bytes(8192).omfiAt(5000).at(4096, dif625),
       CodecKind::DvPal, 0},
      {"DV 625: no omfi at all", Bytes(8192).at(4096, dif625), CodecKind::DvPal, 0},
      {"DV 625: a 525 header does not count", Bytes(8192).omfiAt(100).at(4096, dif525), CodecKind::DvPal,
       0},
      {"DV 525: omfi before the DIF header", Bytes(8192).omfiAt(100).at(3000, dif525), CodecKind::DvNtsc,
       3000},
      {"DV 525: file begins with a 525 header",
       Bytes(8192).at(0, dif525).omfiAt(100).at(4096, dif525), CodecKind::DvNtsc, 0},
      {"DV 625: file begins with a 525 header",
       Bytes(8192).at(0, dif525).omfiAt(100).at(4096, dif625), CodecKind::DvPal, 0},
      {"DV 625: 0x68 after the header is accepted",
       Bytes(8192).omfiAt(10).at(200, {0x1F, 0x07, 0x00, 0xBF, 0x68}), CodecKind::DvPal, 200},
      {"DV 625: other bytes after the header are skipped",
       Bytes(8192).omfiAt(10).at(200, {0x1F, 0x07, 0x00, 0xBF, 0x12}).at(6000, dif625), CodecKind::DvPal,
       6000},
      {"uncompressed: fill then black quad", Bytes(8192).omfiAt(20).at(2000, {0xFF, 0xFF, 0xFF,
       0xD9, 0x80, 0x10, 0x80, 0x10}), CodecKind::Uncompressed, 2004},
      {"uncompressed: fill then a non-video quad is skipped",
       Bytes(8192)
           .omfiAt(20)
           .at(2000, {0xFF, 0xFF, 0xFF, 0xD9, 0x80, 0x10, 0x81, 0x10})
           .at(3000, {0xFF, 0xFF, 0xFF, 0xD9, 0x80, 0x01, 0x7F, 0x01}),
       CodecKind::Uncompressed, 3004},
      {"unknown codec scans like uncompressed",
       Bytes(8192).omfiAt(20).at(2000, {0xFF, 0xFF, 0xFF, 0xD9, 0x80, 0x10, 0x80, 0x10}),
       CodecKind::Unknown, 2004},
      {"uncompressed: data that begins with a video quad",
       Bytes(8192).at(0, {0x80, 0x10, 0x80, 0x10}).omfiAt(20).at(2000, {0xFF, 0xFF, 0xFF, 0xD9,
       0x80, 0x10, 0x80, 0x10}), CodecKind::Uncompressed, 0},
      {"JFIF never finds anything",
       Bytes(8192).omfiAt(20).at(2000, {0xFF, 0xFF, 0xFF, 0xD9, 0x80, 0x10, 0x80, 0x10}), CodecKind::Jfif,
       0},
      {"DV header in the last bytes: no tail to check",
       Bytes(4102).omfiAt(20).at(4096, {0x1F, 0x07, 0x00, 0xBF, 0xF8, 0x78}), CodecKind::DvPal, 0},
      {"fill quad in the last bytes: no quad after it",
       Bytes(4102).omfiAt(20).at(4096, {0xFF, 0xFF, 0xFF, 0xD9, 0x80, 0x10}), CodecKind::Uncompressed,
       0},
  };
  for (const Case& c : cases) {
    auto data = exact(c.bytes.data);
    // The buffer length is cast to uint32_t for the scan's size parameter.
    EXPECT_EQ(scanForFirstFrame(data.get(), static_cast<uint32_t>(c.bytes.data.size()),
                                c.codecKind),
              c.expected)
        << c.what;
  }
}

TEST(ScanFileForFirstFrame, FindsTheDvFrameOfTheBadIndexFixture) {
  const std::string path = std::string(OMFSRC_FIXTURES_DIR) + "/omf/omf2_two_cdci_mobs_bad_index.omf";
  const auto file = io::RegularFile::open(path, nullptr);
  ASSERT_NE(file, nullptr);
  // "omfi" first at byte 5, the first DIF header at file offset 1030.
  EXPECT_EQ(scanFileForFirstFrame(*file, CodecKind::DvPal), 1030u);
  // Scanning this file for 525-line DV finds no frame and returns 0, the no-match result.
  EXPECT_EQ(scanFileForFirstFrame(*file, CodecKind::DvNtsc), 0u);
}

}  // namespace
}  // namespace omfsrc
