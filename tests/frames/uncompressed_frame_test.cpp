// The uncompressed copy over small synthetic frames: the byte swap, the crop
// of full frames, the field interleave for every order, and the bounds a
// lying descriptor must not break.
#include "frames/uncompressed/uncompressed_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "omf/media_descriptor.h"

namespace omfsrc {
namespace {

// Stored line j of field f (1 or 2) is filled with the bytes
// (Cb, Y, Cr, Y) = (f, j, 100 + f, j), so a converted row reads j f j 100+f.
struct StoredFrame {
  std::vector<uint8_t> bytes;
  size_t lineBytes;
  StoredFrame(uint32_t width, uint32_t storedHeight, bool twoFields) : lineBytes(2 * width) {
    const size_t field = storedHeight * lineBytes;
    bytes.assign(twoFields ? 2 * (field + 4) : field + 4, 0);
    for (int f = 1; f <= (twoFields ? 2 : 1); ++f) {
      uint8_t* base = bytes.data() + (f == 1 ? 0 : field + 4);
      for (uint32_t j = 0; j < storedHeight; ++j)
        for (size_t k = 0; k + 3 < lineBytes; k += 4) {
          uint8_t* g = base + j * lineBytes + k;
          g[0] = static_cast<uint8_t>(f);
          g[1] = static_cast<uint8_t>(j);
          g[2] = static_cast<uint8_t>(100 + f);
          g[3] = static_cast<uint8_t>(j);
        }
      std::memset(base + field, 0xD9, 4);  // the fill after each field
    }
  }
};

MediaDescriptor descriptor(uint32_t width, uint32_t stored, uint32_t display, int32_t layout,
                           int32_t yOffset = 0) {
  MediaDescriptor d;
  d.StoredWidth = d.DisplayWidth = width;
  d.StoredHeight = stored;
  d.DisplayHeight = display;
  d.frameLayout = layout;
  d.DisplayYOffset = yOffset;
  return d;
}

// Picture with a guard byte pattern, in an exact-size heap block.
struct Picture {
  size_t size;
  std::unique_ptr<uint8_t[]> bytes;
  explicit Picture(size_t n) : size(n), bytes(new uint8_t[n]) { std::memset(bytes.get(), 0xEE, n); }
  const uint8_t* row(size_t r, size_t lineBytes) const { return bytes.get() + r * lineBytes; }
};

// What row r holds: -1 untouched, 0 black, else 256 x field + stored line.
int rowSource(const Picture& p, size_t r, size_t lineBytes) {
  const uint8_t* row = p.row(r, lineBytes);
  if (row[0] == 0xEE && row[1] == 0xEE) return -1;
  if (row[0] == 0x10 && row[1] == 0x80) return 0;
  EXPECT_EQ(row[2], row[0]);
  EXPECT_EQ(row[3], 100 + row[1]);
  return 256 * row[0] + row[1];
}

void copy(const MediaDescriptor& d, int32_t order, const std::vector<uint8_t>& frame, Picture& p) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[frame.size()]);
  std::memcpy(exact.get(), frame.data(), frame.size());
  copyUncompressedFrame(d, order, exact.get(), frame.size(), p.bytes.get(), p.size);
}

TEST(ConvertUncompressedLine, SwapsEachPairAndStaysInsideTheLine) {
  const uint8_t src[] = {0x80, 0x10, 0x80, 0x10, 1, 2, 3, 4, 5, 6};
  uint8_t dst[12];
  std::memset(dst, 0xEE, sizeof dst);
  convertUncompressedLine(src, dst, 8);  // width 4
  const uint8_t even[] = {0x10, 0x80, 0x10, 0x80, 2, 1, 4, 3, 0xEE, 0xEE};
  EXPECT_EQ(0, std::memcmp(dst, even, sizeof even));
  convertUncompressedLine(src, dst, 10);  // width 5: the last Cb Y becomes Y Cb
  const uint8_t odd[] = {0x10, 0x80, 0x10, 0x80, 2, 1, 4, 3, 6, 5, 0xEE, 0xEE};
  EXPECT_EQ(0, std::memcmp(dst, odd, sizeof odd));
}

TEST(CopyUncompressedFrame, FullFrameShowsTheLastStoredLines) {
  const uint32_t w = 4;
  const size_t L = 2 * w;
  {  // stored 12, displayed 8: stored lines 4..11 become rows 0..7
    Picture p(8 * L);
    copy(descriptor(w, 12, 8, 1), -1, StoredFrame(w, 12, false).bytes, p);
    for (size_t r = 0; r < 8; ++r) EXPECT_EQ(rowSource(p, r, L), 256 * (4 + r) + 1) << r;
  }
  {  // stored 8, displayed 11: rows 8..10 stay as the host delivered them
    Picture p(11 * L);
    copy(descriptor(w, 8, 11, 1), -1, StoredFrame(w, 8, false).bytes, p);
    for (size_t r = 0; r < 8; ++r) EXPECT_EQ(rowSource(p, r, L), 256 * r + 1) << r;
    for (size_t r = 8; r < 11; ++r) EXPECT_EQ(rowSource(p, r, L), -1) << r;
  }
}

TEST(CopyUncompressedFrame, FieldPlacementForEveryOrder) {
  // Field 1 on the top (even) rows or on the bottom (odd) rows.
  struct Case {
    int32_t order;
    uint32_t displayHeight;
    bool field1OnTop;
  } cases[] = {
      {1, 288, true}, {1, 243, true},  {0, 288, false}, {0, 243, false},
      {-1, 288, true}, {-1, 243, false}, {7, 243, true},  {-5, 288, true},
  };
  const uint32_t w = 2;
  const size_t L = 2 * w;
  for (const Case& c : cases) {
    const uint32_t stored = c.displayHeight + 8;
    Picture p(2 * c.displayHeight * L);
    copy(descriptor(w, stored, c.displayHeight, 2, 8), c.order, StoredFrame(w, stored, true).bytes,
         p);
    for (size_t j = 0; j < c.displayHeight; ++j) {
      const int line = static_cast<int>(8 + j) & 0xFF;  // lines are stored as one byte
      const size_t top = 2 * j, bottom = 2 * j + 1;
      EXPECT_EQ(rowSource(p, top, L), 256 * line + (c.field1OnTop ? 1 : 2))
          << "order " << c.order << " height " << c.displayHeight << " row " << top;
      EXPECT_EQ(rowSource(p, bottom, L), 256 * line + (c.field1OnTop ? 2 : 1))
          << "order " << c.order << " height " << c.displayHeight << " row " << bottom;
    }
  }
}

TEST(CopyUncompressedFrame, DescriptorsThatOverrunTheFrameGiveBlackRows) {
  const uint32_t w = 2;
  const size_t L = 2 * w;
  {  // DisplayYOffset + DisplayHeight beyond StoredHeight: the missing lines are black
    Picture p(2 * 6 * L);
    copy(descriptor(w, 6, 6, 2, 3), 1, StoredFrame(w, 6, true).bytes, p);
    for (size_t j = 0; j < 6; ++j) {
      const int expected1 = j + 3 < 6 ? static_cast<int>(256 * (j + 3) + 1) : 0;
      const int expected2 = j + 3 < 6 ? static_cast<int>(256 * (j + 3) + 2) : 0;
      EXPECT_EQ(rowSource(p, 2 * j, L), expected1) << j;
      EXPECT_EQ(rowSource(p, 2 * j + 1, L), expected2) << j;
    }
  }
  {  // negative DisplayYOffset: the lines before the field are black
    Picture p(2 * 4 * L);
    copy(descriptor(w, 4, 4, 2, -2), 1, StoredFrame(w, 4, true).bytes, p);
    EXPECT_EQ(rowSource(p, 0, L), 0);
    EXPECT_EQ(rowSource(p, 3, L), 0);
    EXPECT_EQ(rowSource(p, 4, L), 256 * 0 + 1);
    EXPECT_EQ(rowSource(p, 7, L), 256 * 1 + 2);
  }
  {  // a frame shorter than its lines (field 2 missing), and a wider display
    StoredFrame f(w, 4, true);
    f.bytes.resize(4 * L + 4 + L);  // field 1 and one line of field 2
    Picture p(2 * 4 * L);
    copy(descriptor(w, 4, 4, 2, 0), 1, f.bytes, p);
    EXPECT_EQ(rowSource(p, 1, L), 256 * 0 + 2);
    for (size_t j = 1; j < 4; ++j) EXPECT_EQ(rowSource(p, 2 * j + 1, L), 0) << j;
    for (size_t j = 0; j < 4; ++j) EXPECT_EQ(rowSource(p, 2 * j, L), static_cast<int>(256 * j + 1));

    MediaDescriptor wide = descriptor(w, 4, 4, 1);
    wide.DisplayWidth = 64;  // lines of 128 bytes: the whole 1-line frame is too short
    Picture q(4 * 128);
    copy(wide, 1, StoredFrame(w, 4, false).bytes, q);
    for (size_t r = 0; r < 4; ++r) EXPECT_EQ(rowSource(q, r, 128), 0) << r;
  }
  {  // a picture smaller than the descriptor's: rows beyond it are not written
    Picture p(5 * L);
    copy(descriptor(w, 8, 8, 2), 1, StoredFrame(w, 8, true).bytes, p);
    EXPECT_EQ(rowSource(p, 4, L), 256 * 2 + 1);
    Picture q(3 * L);
    copy(descriptor(w, 8, 8, 1), 1, StoredFrame(w, 8, false).bytes, q);
    EXPECT_EQ(rowSource(q, 2, L), 256 * 2 + 1);
  }
  {  // DisplayWidth 0 writes nothing
    Picture p(16);
    MediaDescriptor d = descriptor(0, 4, 4, 2);
    copy(d, 1, StoredFrame(2, 4, true).bytes, p);
    for (size_t k = 0; k < 16; ++k) EXPECT_EQ(p.bytes[k], 0xEE);
  }
}

}  // namespace
}  // namespace omfsrc
