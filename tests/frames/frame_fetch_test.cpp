// readFrame over the reference-writer fixtures: uncompressed media equal their
// source after the swap, the crop and the field interleave, whatever the
// order of access; DV media (the bad-index file included) fetch exactly the
// source DIF frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dv/dv_decoder.h"
#include "frames/frame_context.h"
#include "frames/frame_fetch.h"
#include "support/fixture_path.h"
#include "support/opened_media.h"

namespace omfsrc {
namespace {
using test::fixture;

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

test::OpenedMedia open(const std::string& name, int32_t order = -1) {
  test::OpenedMedia m = test::openMedia(fixture("omf/" + name), order);
  EXPECT_EQ(m.openResult, 1) << name << ": " << m.error();
  return m;
}

// The source's working state, writable: the fetch helpers run on it directly.
FrameContext& contextOf(test::OpenedMedia& m) { return *frameContextOf(*m.source); }

// Frame orders to read in: forward, reverse and shuffled with a fixed seed.
std::vector<std::vector<uint32_t>> accessOrders(uint32_t frames) {
  std::vector<uint32_t> forward(frames);
  for (uint32_t i = 0; i < frames; ++i) forward[i] = i;
  std::vector<uint32_t> reverse(forward.rbegin(), forward.rend());
  std::vector<uint32_t> shuffled = forward;
  constexpr unsigned kSeed = 20261215;
  std::mt19937 rng(kSeed);
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  return {forward, reverse, shuffled};
}

// Source picture for uncompressed media: the stored Cb Y0 Cr Y1 lines swapped.
void swapLine(const uint8_t* src, uint8_t* dst, size_t bytes) {
  for (size_t k = 0; k + 1 < bytes; k += 2) {
    dst[k] = src[k + 1];
    dst[k + 1] = src[k];
  }
}

struct AuncCase {
  const char* file;
  uint32_t frames;
  bool fields;
};

// Expected picture of frame f: NTSC full frames row for row; PAL fields with
// their 8 black lines cropped, the first stored (top) field on the even rows
// unless order 0 puts it on the odd ones.
std::vector<uint8_t> expectedAunc(const AuncCase& c, const std::vector<uint8_t>& source,
                                  uint32_t f, int32_t order) {
  const size_t L = 1440;
  if (!c.fields) {
    std::vector<uint8_t> picture(L * 486);
    for (size_t r = 0; r < 486; ++r)
      swapLine(source.data() + (size_t{f} * 486 + r) * L, picture.data() + r * L, L);
    return picture;
  }
  std::vector<uint8_t> picture(L * 576);
  const bool firstOnTop = order != 0;  // -1 with 288-line fields means top first
  for (int field = 0; field < 2; ++field) {
    const uint8_t* src = source.data() + (size_t{2} * f + field) * 296 * L;
    const size_t firstRow = (field == 0) == firstOnTop ? 0 : 1;
    for (size_t j = 0; j < 288; ++j)
      swapLine(src + (8 + j) * L, picture.data() + (firstRow + 2 * j) * L, L);
  }
  return picture;
}

TEST(ReadFrame, UncompressedFixturesEqualTheirSourceInAnyOrder) {
  const AuncCase cases[] = {
      {"omf2_aunc_ntsc_full.omf", 2, false},
      {"omf1_aunc_ntsc_full.omf", 1, false},
      {"omf2_aunc_pal_fields.omf", 2, true},
  };
  for (const AuncCase& c : cases) {
    const std::vector<uint8_t> source = readFile(
        fixture(c.fields ? "media/aunc_pal_720x296_uyvy_fields.raw" : "media/aunc_ntsc_720x486_uyvy_full.raw"));
    ASSERT_FALSE(source.empty());
    for (int32_t order : {-1, 0, 1}) {
      for (const auto& frames : accessOrders(c.frames)) {
        auto m = open(c.file, order);
        ASSERT_TRUE(m.source) << c.file;
        const size_t size = m.pictureByteSize();
        ASSERT_EQ(size, size_t{1440} * (c.fields ? 576 : 486)) << c.file;
        std::unique_ptr<uint8_t[]> picture(new uint8_t[size]);
        for (uint32_t f : frames) {
          ASSERT_TRUE(m.readFrame(f, picture.get(), size)) << m.error();
          const std::vector<uint8_t> expected = expectedAunc(c, source, f, order);
          EXPECT_EQ(0, std::memcmp(picture.get(), expected.data(), size))
              << c.file << " frame " << f << " order " << order << " first request "
              << frames.front();
        }
      }
    }
  }
}

TEST(ReadFrame, FrameCountBoundsAndDestinationSize) {
  auto m = open("omf2_aunc_ntsc_full.omf");
  ASSERT_TRUE(m.source);
  const size_t size = m.pictureByteSize();
  std::vector<uint8_t> picture(size);
  EXPECT_FALSE(m.readFrame(2, picture.data(), size));
  EXPECT_STREQ(m.error(), "Requested frame 2 is greater than Framecount 2");
  EXPECT_FALSE(m.readFrame(7, picture.data(), size));
  EXPECT_STREQ(m.error(), "Requested frame 7 is greater than Framecount 2");
  EXPECT_TRUE(m.readFrame(1, picture.data(), size)) << m.error();

  // A destination that cannot hold the picture is refused, not overrun.
  EXPECT_FALSE(m.readFrame(0, picture.data(), size - 1));
  EXPECT_NE(std::string(m.error()).find("too small"), std::string::npos) << m.error();
  EXPECT_FALSE(m.readFrame(0, nullptr, size));

  contextOf(m).descriptor.frameCount = 0;
  EXPECT_FALSE(m.readFrame(0, picture.data(), size));
  EXPECT_STREQ(m.error(), "Requested frame 0 is greater than Framecount 0");
  contextOf(m).descriptor.frameCount = -1;
  EXPECT_FALSE(m.readFrame(0, picture.data(), size));
}

struct DvCase {
  const char* file;
  const char* source;
  uint32_t frames;
  size_t frameBytes;
  bool badIndex;
};

// The bytes fetched for every frame are the source DIF frame, and readFrame
// hands exactly those to the decoder.
TEST(ReadFrame, DvFixturesFetchTheSourceFrames) {
  const DvCase cases[] = {
      {"omf2_dv_pal.omf", "media/dv25_pal_720x576.dif", 5, 144000, false},
      {"omf1_dv_pal.omf", "media/dv25_pal_720x576.dif", 3, 144000, false},
      {"omf2_dv_ntsc.omf", "media/dv25_ntsc_720x480.dif", 5, 120000, false},
      {"omf2_two_cdci_mobs_bad_index.omf", "media/dv25_pal_720x576.dif", 2, 144000, true},
  };
  for (const DvCase& c : cases) {
    const std::vector<uint8_t> source = readFile(fixture(c.source));
    ASSERT_GE(source.size(), c.frames * c.frameBytes);
    for (const auto& frames : accessOrders(c.frames)) {
      auto m = open(c.file);
      ASSERT_TRUE(m.source) << c.file;
      FrameContext& context = contextOf(m);
      EXPECT_EQ(context.badMediaIndex, c.badIndex) << c.file;
      ASSERT_TRUE(prepareMedia(context, frames.front())) << context.error();
      for (uint32_t f : frames) {
        const uint8_t* bytes = fetchFrameBytes(context, f);
        ASSERT_TRUE(bytes) << context.error();
        EXPECT_EQ(0, std::memcmp(bytes, source.data() + f * c.frameBytes, c.frameBytes))
            << c.file << " frame " << f << " first request " << frames.front();
      }
      EXPECT_EQ(context.descriptor.FirstFrameOffset, 0u) << c.file;
    }

    // Through readFrame: the picture is the decoder's picture of the source frame.
    auto m = open(c.file);
    ASSERT_TRUE(m.source) << c.file;
    const size_t size = m.pictureByteSize();
    ASSERT_EQ(size, size_t{1440} * (c.frameBytes == 144000 ? 576 : 480)) << c.file;
    std::vector<uint8_t> picture(size), expected(size);
    // The decoder always writes the whole picture: a smaller host frame is refused.
    EXPECT_FALSE(m.readFrame(0, picture.data(), size - 1440));
    EXPECT_NE(std::string(m.error()).find("too small"), std::string::npos) << m.error();
    for (uint32_t f = c.frames; f-- > 0;) {
      ASSERT_TRUE(m.readFrame(f, picture.data(), size)) << m.error();
      std::vector<uint8_t> frame(source.begin() + f * c.frameBytes,
                                 source.begin() + (f + 1) * c.frameBytes);
      if (c.frameBytes == 144000)
        dv::decodeDvFrame625(frame.data(), expected.data());
      else
        dv::decodeDvFrame525(frame.data(), expected.data());
      EXPECT_EQ(picture, expected) << c.file << " frame " << f;
    }
  }
}

}  // namespace
}  // namespace omfsrc
