// Frame index parsing, second-field bounds and the cutting of a frame into its
// JPEG images.
#include "frames/jfif_frame_index.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

#include "jfif_test_reference.h"

namespace omfsrc {
namespace {

// Writes each value as four bytes, low byte first, so 4096 becomes 00 10 00 00; the other tests
// build their index bytes with it.
std::vector<uint8_t> littleEndian(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> out;
  for (uint32_t v : values) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
  }
  return out;
}

// Two frames take three positions. Each entry's frameEnd is the next position, so frame 0 ends
// where frame 1 starts.
TEST(JfifFrameIndex, ParsesLittleEndianPositionsWithOneMoreThanFrames) {
  // Bytes 00 10 00 00 | 00 30 00 00 | 00 50 00 00 are 4096, 12288, 20480 read
  // little-endian (a big-endian read would give 1048576, ...).
  const std::vector<uint8_t> bytes = {0x00, 0x10, 0, 0, 0x00, 0x30, 0, 0, 0x00, 0x50, 0, 0};
  std::vector<FrameIndexEntry> entries;
  std::string why;
  ASSERT_TRUE(parseFrameIndex(bytes.data(), bytes.size(), 2, entries, why)) << why;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].frameStart, 4096u);
  EXPECT_EQ(entries[0].frameEnd, 12288u);
  EXPECT_EQ(entries[1].frameStart, 12288u);
  EXPECT_EQ(entries[1].frameEnd, 20480u);
}

// High byte first, so 50575 (0x0000C58F) becomes 00 00 C5 8F. Read little-endian, those bytes give
// 0x8FC50000.
std::vector<uint8_t> bigEndian(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> out;
  for (uint32_t v : values) {
    for (int i = 3; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
  }
  return out;
}

TEST(JfifFrameIndex, ReadsLittleEndianUnlessOnlyBigEndianMakesAnIndex) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint64_t dataLength;
    std::vector<uint32_t> expected;  // frameStart of each frame, then the last frameEnd
  } cases[] = {
      {"little-endian", littleEndian({0, 50575, 102028}), 102028, {0, 50575, 102028}},
      {"little-endian, length unknown", littleEndian({0, 50575, 102028}), 0, {0, 50575, 102028}},
      // Both readings increase here; little-endian wins while it fits the data.
      {"both readings increase", littleEndian({0x100, 0x200, 0x300}), 0x300, {0x100, 0x200, 0x300}},
      {"big-endian, little-endian runs backwards", bigEndian({0, 50575, 102028}), 102028,
       {0, 50575, 102028}},
      {"big-endian, little-endian runs past the data", bigEndian({0, 0x100, 0x200}), 0x200,
       {0, 0x100, 0x200}},
      {"neither reading is an index: little-endian kept", littleEndian({300, 200, 100}), 0,
       {300, 200, 100}},
  };
  // Each case holds three positions for two frames. A dataLength of 0 means the media length is
  // unknown, so only the increase test applies. Two traced cases follow. In big-endian bytes,
  // 50575 and 102028 read little-endian as 0x8FC50000 and 0x8C8E0100, which is a decrease. In
  // big-endian bytes, 0x100 reads little-endian as 0x10000, which is past a data length of 0x200.
  for (const Case& c : cases) {
    std::vector<FrameIndexEntry> entries;
    std::string why;
    ASSERT_TRUE(parseFrameIndex(c.bytes.data(), c.bytes.size(), 2, entries, why, c.dataLength)) << c.what;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].frameStart, c.expected[0]) << c.what;
    EXPECT_EQ(entries[1].frameStart, c.expected[1]) << c.what;
    EXPECT_EQ(entries[0].frameEnd, c.expected[1]) << c.what;
    EXPECT_EQ(entries[1].frameEnd, c.expected[2]) << c.what;
  }
}

TEST(JfifFrameIndex, RefusesCountsTheBytesCannotHold) {
  const std::vector<uint8_t> bytes = littleEndian({0, 100, 200, 300});
  struct Case {
    size_t size;
    int64_t frameCount;
    bool ok;
  } cases[] = {
      {16, 3, true},                                     // N + 1 = 4 positions in 16 bytes
      {15, 3, false},                                    // one byte short of the end position
      {12, 3, false},                                    // N positions only
      {4, 0, true},                                      // no frames, one position
      {0, 0, false},
      {16, -1, false},
      {16, std::numeric_limits<int64_t>::max(), false},  // must not allocate or overflow
  };
  for (const Case& c : cases) {
    // The vector starts with five entries so that a refusal is seen to empty it rather than leave
    // old contents.
    std::vector<FrameIndexEntry> entries(5);
    std::string why;
    EXPECT_EQ(parseFrameIndex(bytes.data(), c.size, c.frameCount, entries, why), c.ok)
        << c.size << " bytes, " << c.frameCount << " frames";
    // On success the result holds exactly frameCount entries, one fewer than the positions read.
    EXPECT_EQ(entries.size(), c.ok ? size_t(c.frameCount) : 0u);
    if (!c.ok) {
      EXPECT_FALSE(why.empty());
    }
  }
}

TEST(JfifFrameIndex, ReadsTheReferenceWritersIndexes) {
  const uint32_t expected[] = {0, 50575, 102028, 153821, 205951, 258377, 310851};
  for (const auto& f : test::kJfifFixtures) {
    // Only the PAL fixtures share the six-frame layout whose positions are listed above.
    if (std::string(f.media).find("pal") == std::string::npos) continue;
    const auto file = io::RegularFile::open(test::fixture(std::string("omf/") + f.omf), nullptr);
    ASSERT_NE(file, nullptr) << f.omf;
    std::vector<FrameIndexEntry> entries;
    std::string why;
    EXPECT_TRUE(readFrameIndex(*file, f.indexOffset, 6, entries, why)) << f.omf << ": " << why;
    // Counts and offsets that would need bytes outside the file: the last
    // position would be the file's last 4 bytes plus one.
    const auto size = static_cast<int64_t>(file->size());
    std::vector<FrameIndexEntry> tooMany;
    EXPECT_FALSE(readFrameIndex(*file, f.indexOffset, 1 << 20, tooMany, why)) << f.omf;
    // The offset lies far beyond any fixture file.
    EXPECT_FALSE(readFrameIndex(*file, 1LL << 40, 6, tooMany, why)) << f.omf;
    EXPECT_FALSE(readFrameIndex(*file, -1, 6, tooMany, why)) << f.omf;
    // Seven positions take 28 bytes, so an index that starts 27 bytes before the end would need
    // one byte past it. The index starting 28 bytes before the end, read next, ends exactly at the
    // file's end.
    EXPECT_FALSE(readFrameIndex(*file, size - 27, 6, tooMany, why)) << f.omf;
    // None of the four refused reads adds entries to the vector.
    EXPECT_TRUE(tooMany.empty());
    EXPECT_TRUE(readFrameIndex(*file, size - 28, 6, tooMany, why)) << f.omf << ": " << why;
    // Only the first read is checked against the reference positions. The read at the end of the
    // file only has to succeed.
    ASSERT_EQ(entries.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(entries[i].frameStart, expected[i]) << f.omf << " frame " << i;
      EXPECT_EQ(entries[i].frameEnd, expected[i + 1]) << f.omf << " frame " << i;
    }
  }
}

// A frame's bytes: optional preamble, then fields that begin FF D8 FF E0 and
// carry their size big-endian at bytes 12..15.
std::vector<uint8_t> fakeFrame(size_t preamble, uint32_t firstFieldSize, size_t total) {
  // The 0x55 filler is not a JPEG marker. The zeroed preamble comes before the header, and the
  // header is copied right after the preamble.
  std::vector<uint8_t> frame(total, 0x55);
  for (size_t i = 0; i < preamble && i < total; ++i) frame[i] = 0;
  const uint8_t head[] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'A', 'V', 'I', '1', 1, 0,
                          uint8_t(firstFieldSize >> 24), uint8_t(firstFieldSize >> 16),
                          uint8_t(firstFieldSize >> 8), uint8_t(firstFieldSize)};
  std::copy(std::begin(head), std::end(head), frame.begin() + preamble);
  return frame;
}

// Tracing the table: with two fields the second starts at readOffset + preamble + field size, so
// 4096 + 30000 = 34096 and 0 + 512 + 30000 = 30512. With one image it is readOffset + preamble,
// which is 4096 or 512. With 15 bytes the 16-byte header is incomplete, so the result is
// readOffset. 0x100 + 0xFFFFFFF0 exceeds 32 bits and is clamped to 0xFFFFFFFF.
TEST(JfifFrameIndex, SecondFieldStartFromTheFirstFieldsSize) {
  struct Case {
    const char* what;
    size_t preamble;
    uint32_t fieldSize;
    size_t bufferSize;
    uint64_t readOffset;
    int32_t layout;
    uint32_t expected;
  } cases[] = {
      {"field size 00 00 75 30", 0, 30000, 60000, 4096, 2, 34096},
      {"one image per frame", 0, 30000, 60000, 4096, 1, 4096},
      {"frame 0 starting with its SOI", 0, 25306, 50575, 0, 2, 25306},
      {"frame 0 behind a 512-byte preamble", 512, 30000, 60000, 0, 2, 512 + 30000},
      {"preamble, one image per frame", 512, 30000, 60000, 0, 1, 512},
      {"buffer too short for the size", 0, 30000, 15, 4096, 2, 4096},
      {"size beyond 32 bits saturates", 0, 0xFFFFFFF0u, 64, 0x100, 2, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    // The vector holds at least 600 bytes so the header is always written, but secondFieldStart is
    // given only bufferSize of them.
    const std::vector<uint8_t> frame = fakeFrame(c.preamble, c.fieldSize, std::max<size_t>(c.bufferSize, 600));
    EXPECT_EQ(secondFieldStart(frame.data(), c.bufferSize, c.readOffset, c.layout), c.expected)
        << c.what;
  }
}

// An entry is frameStart, secondFieldStart, frameEnd. Region offsets count from the frame's start,
// within the bytes handed over.
TEST(JfifFrameIndex, RegionsStayInsideTheFrameAndTheBuffer) {
  const std::vector<uint8_t> plain = fakeFrame(0, 30000, 60000);
  const std::vector<uint8_t> preamble = fakeFrame(512, 30000, 60000);
  struct Case {
    const char* what;
    const std::vector<uint8_t>* bytes;
    FrameIndexEntry entry;
    int32_t layout;
    size_t bufferSize;
    bool ok;
    JfifFieldRegions expected;
  } cases[] = {
      {"two fields", &plain, {4096, 34096, 64096}, 2, 60000, true, {0, 30000, 30000, 30000, true}},
      {"one image", &plain, {4096, 4096, 64096}, 1, 60000, true, {0, 60000, 0, 0, false}},
      {"frame 0, no preamble", &plain, {0, 30000, 60000}, 2, 60000, true, {0, 30000, 30000, 30000, true}},
      {"frame 0 behind a preamble", &preamble, {0, 30512, 60000}, 2, 60000, true,
       {512, 30000, 30512, 29488, true}},
      {"one image behind a preamble", &preamble, {0, 512, 60000}, 1, 60000, true,
       {512, 59488, 0, 0, false}},
      {"read buffer shorter than the frame", &plain, {4096, 34096, 64096}, 2, 40000, true,
       {0, 30000, 30000, 10000, true}},
      {"field size 0", &plain, {4096, 4096, 64096}, 2, 60000, false, {}},
      {"field size past the frame end", &plain, {4096, 94096, 64096}, 2, 60000, false, {}},
      {"field size exactly the frame", &plain, {4096, 64096, 64096}, 2, 60000, false, {}},
      {"second field beyond the buffer", &plain, {4096, 54096, 64096}, 2, 40000, false, {}},
      {"index running backwards", &plain, {64096, 64096, 4096}, 1, 60000, false, {}},
      {"empty buffer", &plain, {4096, 4096, 64096}, 1, 0, false, {}},
  };
  // Traced cases: {4096, 34096, 64096} gives the first field at 0 for 30000 bytes and the second
  // at 30000 for 30000 bytes. A 40000-byte buffer cuts the second field to 40000 - 30000 = 10000
  // bytes. Behind a preamble, the first field runs 512 to 30512 (30000 bytes) and the second 30512
  // to 60000 (29488 bytes). A single image runs from 512 to the frame end, 59488 bytes. A
  // second-field start equal to the frame start, or at or past the frame end, is refused.
  for (const Case& c : cases) {
    JfifFieldRegions r;
    std::string why;
    ASSERT_EQ(jfifFieldRegions(c.entry, c.layout, c.bytes->data(), c.bufferSize, r, why), c.ok)
        << c.what;
    if (!c.ok) {
      // Every refusal explains itself.
      EXPECT_FALSE(why.empty()) << c.what;
      continue;
    }
    EXPECT_EQ(r.firstOffset, c.expected.firstOffset) << c.what;
    EXPECT_EQ(r.firstLength, c.expected.firstLength) << c.what;
    EXPECT_EQ(r.secondOffset, c.expected.secondOffset) << c.what;
    EXPECT_EQ(r.secondLength, c.expected.secondLength) << c.what;
    EXPECT_EQ(r.twoImages, c.expected.twoImages) << c.what;
  }
}

}  // namespace
}  // namespace omfsrc
