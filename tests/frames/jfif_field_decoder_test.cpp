// Two-field JPEG decoding over the reference writer's OMF files: every frame,
// every field order, in three access orders, against libjpeg's own decode of
// the source fields; then damaged fields and geometries that do not fit.
#include "frames/jfif_field_decoder.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <numeric>
#include <random>

#include "jfif_test_reference.h"

namespace omfsrc {
namespace {

using test::JfifFixture;

TEST(JfifPacking, KeepsTheEvenPixelsChromaAndDropsTheOdd) {
  const uint8_t row[] = {100, 90, 160, 110, 70, 180, 1, 2, 3};
  uint8_t out[8] = {};
  std::fill(std::begin(out), std::end(out), 0xEE);
  packPixelPairs(row, 1, out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{100, 90, 110, 160}));
  EXPECT_EQ(out[4], 0xEE);  // one pair, four bytes
}

TEST(JfifPacking, SimdVariantGivesTheScalarBytes) {
#if defined(__x86_64__) || defined(__i386__)
  if (packPixelPairsSsse3 == nullptr || !__builtin_cpu_supports("ssse3")) GTEST_SKIP() << "no SSSE3";
#else
  GTEST_SKIP() << "no SIMD variant on this processor";
#endif
  constexpr unsigned kSeed = 61;  // printed on failure through the trace below
  SCOPED_TRACE("seed " + std::to_string(kSeed));
  std::mt19937 rng(kSeed);
  for (size_t pairs : {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 360}) {
    // Exact-size input (6 bytes per pair) so a read past the row shows under
    // ASan; values cover 0 and 255, where a wrong shuffle lane shows as zero.
    std::vector<uint8_t> row(6 * pairs);
    for (uint8_t& b : row) b = uint8_t(rng());
    if (!row.empty()) row.front() = 0, row.back() = 255;
    std::vector<uint8_t> scalar(4 * pairs + 16, 0xEE), simd(4 * pairs + 16, 0xEE);
    packPixelPairsScalar(row.data(), pairs, scalar.data());
    packPixelPairsSsse3(row.data(), pairs, simd.data());
    EXPECT_EQ(simd, scalar) << pairs << " pairs";  // guard bytes included
  }
}

TEST(JfifPacking, PlanarSimdVariantGivesTheScalarBytes) {
  if (packPlanarPairsSse2 == nullptr) GTEST_SKIP() << "no SIMD variant on this processor";
  constexpr unsigned kSeed = 67;  // printed on failure through the trace below
  SCOPED_TRACE("seed " + std::to_string(kSeed));
  std::mt19937 rng(kSeed);
  for (size_t pairs : {0, 1, 2, 7, 15, 16, 17, 31, 32, 33, 360}) {
    // Exact-size planes so a read past them shows under ASan; 0 and 255 at
    // the ends, where a wrong lane shows.
    std::vector<uint8_t> y(2 * pairs), cb(pairs), cr(pairs);
    for (auto* plane : {&y, &cb, &cr}) {
      for (uint8_t& b : *plane) b = uint8_t(rng());
      if (!plane->empty()) plane->front() = 0, plane->back() = 255;
    }
    std::vector<uint8_t> scalar(4 * pairs + 16, 0xEE), simd(4 * pairs + 16, 0xEE);
    packPlanarPairsScalar(y.data(), cb.data(), cr.data(), pairs, scalar.data());
    packPlanarPairsSse2(y.data(), cb.data(), cr.data(), pairs, simd.data());
    EXPECT_EQ(simd, scalar) << pairs << " pairs";  // guard bytes included
  }
}

// A decompressor and StoredHeight rows of 3 x StoredWidth, as the reader's
// JPEG set-up makes them.
struct Decoder {
  explicit Decoder(const JfifPictureGeometry& g)
      : rows(g.StoredHeight, std::vector<uint8_t>(size_t(3) * g.StoredWidth)) {
    std::string err;
    EXPECT_TRUE(jpeg.create(err)) << err;
  }
  JpegDecompressor jpeg;
  JfifRowBuffers rows;
};

// One fixture's media data and index, read straight from the OMF file.
struct FixtureMedia {
  explicit FixtureMedia(const JfifFixture& f) {
    const std::vector<uint8_t> file = test::readWholeFile(test::fixture(std::string("omf/") + f.omf));
    std::string why;
    EXPECT_TRUE(parseFrameIndex(file.data() + f.indexOffset, file.size() - f.indexOffset, f.frames,
                                index, why))
        << why;
    data.assign(file.begin() + f.dataOffset, file.begin() + f.dataOffset + index.back().frameEnd);
  }
  // The frame's bytes as readFrame hands them over: read from the frame's
  // start, as many bytes as remain in the media data.
  std::vector<uint8_t> frameBytes(uint32_t n) const {
    return std::vector<uint8_t>(data.begin() + index[n].frameStart, data.end());
  }
  std::vector<uint8_t> data;
  std::vector<FrameIndexEntry> index;
};

// decodeJfifFrame's work for frame n: second-field bounds, regions, images.
bool decodeFrame(Decoder& d, FixtureMedia& m, const JfifPictureGeometry& g, uint32_t n,
                 std::vector<uint8_t>& picture, std::string& why) {
  const std::vector<uint8_t> frame = m.frameBytes(n);
  m.index[n].secondFieldStart =
      secondFieldStart(frame.data(), frame.size(), m.index[n].frameStart, g.frameLayout);
  JfifFieldRegions regions;
  if (!jfifFieldRegions(m.index[n], g.frameLayout, frame.data(), frame.size(), regions, why)) {
    return false;
  }
  return decodeJfifImages(d.jpeg, d.rows, g, frame.data(), regions, picture.data(), picture.size(), why);
}

struct OrderCase {
  size_t fixture;
  int32_t order;
};

// Names the case in test listings (gtest would otherwise print its raw bytes).
void PrintTo(const OrderCase& c, std::ostream* os) { *os << "fixture " << c.fixture << ", order " << c.order; }

class JfifFixtureFrames : public ::testing::TestWithParam<OrderCase> {};

TEST_P(JfifFixtureFrames, EveryFrameMatchesLibjpegInAnyAccessOrder) {
  const JfifFixture& f = test::kJfifFixtures[GetParam().fixture];
  JfifPictureGeometry g = f.geometry;
  g.fieldOrder = GetParam().order;
  FixtureMedia media(f);
  ASSERT_EQ(media.index.size(), size_t(f.frames));
  Decoder decoder(g);

  std::vector<std::vector<uint8_t>> expected;
  for (int n = 0; n < f.frames; ++n) expected.push_back(test::expectedJfifPicture(f, n, g.fieldOrder));

  std::vector<uint32_t> forward(f.frames);
  std::iota(forward.begin(), forward.end(), 0);
  std::vector<uint32_t> reverse(forward.rbegin(), forward.rend());
  std::vector<uint32_t> shuffled = forward;
  std::mt19937 rng(20261215);
  std::shuffle(shuffled.begin(), shuffled.end(), rng);

  const size_t pitch = size_t(2) * g.DisplayWidth;
  for (const auto* sequence : {&forward, &reverse, &shuffled}) {
    for (uint32_t n : *sequence) {
      std::vector<uint8_t> picture(test::twoFieldPictureSize(g), 0xEE);
      std::string why;
      ASSERT_TRUE(decodeFrame(decoder, media, g, n, picture, why)) << f.omf << " frame " << n << ": " << why;
      EXPECT_EQ(test::firstDifference(picture, expected[n], pitch), "")
          << f.omf << " frame " << n << " order " << g.fieldOrder;
    }
  }
}

// The fixtures' 4:2:2 fields are packed as libjpeg delivers their lines: the
// row buffers, which only the row path fills, are never written.
TEST(JfifFieldDecoding, FourTwoTwoFieldsArePackedWithoutTheRowBuffers) {
  const JfifFixture& f = test::kJfifFixtures[0];
  FixtureMedia media(f);
  Decoder decoder(f.geometry);
  for (auto& row : decoder.rows) std::fill(row.begin(), row.end(), 0xEE);
  std::vector<uint8_t> picture(test::twoFieldPictureSize(f.geometry), 0xEE);
  std::string why;
  ASSERT_TRUE(decodeFrame(decoder, media, f.geometry, 0, picture, why)) << why;
  EXPECT_EQ(test::firstDifference(picture, test::expectedJfifPicture(f, 0, f.geometry.fieldOrder),
                                  2 * f.geometry.DisplayWidth),
            "");
  for (const auto& row : decoder.rows)
    ASSERT_TRUE(std::all_of(row.begin(), row.end(), [](uint8_t b) { return b == 0xEE; }));
}

// Orders -1, 0 and 1 on every file; 7 (placed as 1) on one PAL and one NTSC file.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, JfifFixtureFrames,
    ::testing::Values(OrderCase{0, -1}, OrderCase{0, 0}, OrderCase{0, 1}, OrderCase{0, 7},
                      OrderCase{1, -1}, OrderCase{1, 0}, OrderCase{1, 1}, OrderCase{1, 7},
                      OrderCase{2, -1}, OrderCase{2, 0}, OrderCase{2, 1},
                      OrderCase{3, -1}, OrderCase{3, 0}, OrderCase{3, 1}),
    [](const auto& info) {
      std::string name = test::kJfifFixtures[info.param.fixture].omf;
      name = name.substr(0, name.find('.'));
      return name + "_order" + (info.param.order < 0 ? "Auto" : std::to_string(info.param.order));
    });

TEST(JfifFieldDecoding, ADamagedFieldFailsItsRequestAndTheNextDecodes) {
  const JfifFixture& f = test::kJfifFixtures[0];
  const JfifPictureGeometry& g = f.geometry;
  FixtureMedia media(f);
  Decoder decoder(g);
  const std::vector<uint8_t> expected = test::expectedJfifPicture(f, 2, -1);

  struct Damage {
    const char* what;
    size_t at;        // offset inside frame 1's bytes
    size_t length;
    bool fails;       // a truncated scan still decodes, to a partial picture
  } damages[] = {
      {"first field is not JPEG", 0, 64, true},
      {"second field is not JPEG", 25710, 64, true},
      {"first field's SOF and tables overwritten", 20, 600, true},
      {"first field's scan overwritten", 2000, 20000, false},
  };
  for (const Damage& dmg : damages) {
    FixtureMedia damaged = media;
    std::fill_n(damaged.data.begin() + damaged.index[1].frameStart + dmg.at, dmg.length, 0x00);
    std::vector<uint8_t> picture(test::twoFieldPictureSize(g), 0xEE);
    std::string why;
    EXPECT_EQ(decodeFrame(decoder, damaged, g, 1, picture, why), !dmg.fails) << dmg.what;
    std::fill(picture.begin(), picture.end(), 0xEE);
    ASSERT_TRUE(decodeFrame(decoder, damaged, g, 2, picture, why)) << dmg.what << ": " << why;
    EXPECT_EQ(test::firstDifference(picture, expected, 2 * g.DisplayWidth), "") << "after " << dmg.what;
  }
}

TEST(JfifFieldDecoding, TruncatedFieldsNeverReadPastTheirBytes) {
  // Each field cut short at several points, in exact-size heap copies so that
  // a read past the end shows under ASan; a cut scan decodes partially.
  const JfifFixture& f = test::kJfifFixtures[1];
  const std::vector<uint8_t> field = test::readWholeFile(test::fieldPath(f, 0, 1));
  Decoder decoder(f.geometry);
  // Cuts inside the headers give no image; cuts inside the scan a partial one.
  const uint8_t sos[] = {0xFF, 0xDA};
  const size_t scan = std::search(field.begin(), field.end(), std::begin(sos), std::end(sos)) - field.begin() + 16;
  ASSERT_LT(scan, field.size());
  for (size_t cut : {size_t(0), size_t(1), size_t(2), size_t(15), size_t(300), scan - 10, scan + 1,
                     field.size() / 2, field.size() - 1}) {
    std::vector<uint8_t> piece(field.begin(), field.begin() + cut);
    const uint32_t rows = decodeJpegField(decoder.jpeg, piece.data(), piece.size(), decoder.rows);
    EXPECT_EQ(rows, cut > scan ? f.geometry.StoredHeight : 0u) << "cut at " << cut;
  }
  EXPECT_EQ(decodeJpegField(decoder.jpeg, field.data(), field.size(), decoder.rows), f.geometry.StoredHeight);
}

TEST(JfifFieldDecoding, ImagesLargerThanTheRowBuffersAreContained) {
  const JfifFixture& f = test::kJfifFixtures[0];  // 720 x 296 fields
  const std::vector<uint8_t> field = test::readWholeFile(test::fieldPath(f, 0, 1));
  const test::DecodedImage reference = test::decodeYcc(field);
  struct Case {
    const char* what;
    uint32_t width, height;
    uint32_t expectedRows;
    JpegFieldResult expectedResult;
  } cases[] = {
      {"narrower buffers", 704, 296, 0, JpegFieldResult::TooWide},
      {"fewer rows", 720, 200, 200, JpegFieldResult::Decoded},
      {"more rows", 720, 300, 296, JpegFieldResult::Decoded},
  };
  for (const Case& c : cases) {
    JpegDecompressor jpeg;
    std::string err;
    ASSERT_TRUE(jpeg.create(err));
    JfifRowBuffers rows(c.height, std::vector<uint8_t>(size_t(3) * c.width, 0xEE));
    JpegFieldResult result;
    EXPECT_EQ(decodeJpegField(jpeg, field.data(), field.size(), rows, &result), c.expectedRows) << c.what;
    EXPECT_EQ(result, c.expectedResult) << c.what;
    for (uint32_t r = 0; r < std::min(c.expectedRows, c.height); ++r) {
      ASSERT_TRUE(std::equal(rows[r].begin(), rows[r].end(), reference.ycc.begin() + size_t(r) * 720 * 3))
          << c.what << " row " << r;
    }
    // The decompressor is idle again: the next image decodes.
    if (c.expectedRows < 296 && c.expectedRows > 0) continue;
    JfifRowBuffers fit(296, std::vector<uint8_t>(720 * 3));
    EXPECT_EQ(decodeJpegField(jpeg, field.data(), field.size(), fit), 296u) << "after " << c.what;
  }
}

TEST(JfifFieldDecoding, PackingStaysInsideThePictureForMismatchedDescriptors) {
  // Real fields (720 x 296) under descriptors that do not match them; the
  // picture is followed by guard bytes that must survive.
  const JfifFixture& f = test::kJfifFixtures[0];
  FixtureMedia media(f);
  struct Case {
    const char* what;
    JfifPictureGeometry g;
    size_t pictureSize;  // capacity handed to the decoder
  } cases[] = {
      {"displayed lines fewer than stored lines", {720, 296, 720, 200, 8, 2, 1}, 2 * 720 * 400},
      {"negative display offset", {720, 296, 720, 288, -8, 2, 1}, 2 * 720 * 576},
      {"display offset past the stored lines", {720, 296, 720, 288, 400, 2, 1}, 2 * 720 * 576},
      {"display narrower than stored", {720, 296, 640, 288, 8, 2, 1}, 2 * 640 * 576},
      {"display wider than stored", {720, 296, 800, 288, 8, 2, 0}, 2 * 800 * 576},
      {"capacity smaller than the descriptor's picture", {720, 296, 720, 288, 8, 2, 0}, 2 * 720 * 101 + 7},
      {"one image per frame, more stored than displayed", {720, 296, 720, 100, 0, 1, -1}, 2 * 720 * 100},
      {"odd stored width", {719, 296, 720, 288, 8, 2, 1}, 2 * 720 * 576},
  };
  for (const Case& c : cases) {
    Decoder decoder(c.g);
    std::vector<uint8_t> picture(c.pictureSize + 64, 0xEE);
    std::vector<uint8_t> frame = media.frameBytes(3);
    media.index[3].secondFieldStart = secondFieldStart(frame.data(), frame.size(), media.index[3].frameStart, c.g.frameLayout);
    JfifFieldRegions regions;
    std::string why;
    ASSERT_TRUE(jfifFieldRegions(media.index[3], c.g.frameLayout, frame.data(), frame.size(), regions, why));
    const bool ok = decodeJfifImages(decoder.jpeg, decoder.rows, c.g, frame.data(), regions,
                                     picture.data(), c.pictureSize, why);
    EXPECT_EQ(ok, c.g.StoredWidth == 720) << c.what << ": " << why;  // the 719 buffers are too narrow
    EXPECT_TRUE(std::all_of(picture.begin() + c.pictureSize, picture.end(), [](uint8_t b) { return b == 0xEE; }))
        << c.what;
    if (!ok) continue;
    // The same picture as the row path: each image decoded into rows, then packed.
    std::vector<uint8_t> rowPath(c.pictureSize + 64, 0xEE);
    const bool two = regions.twoImages;
    const uint32_t pictureRows = two ? 2 * c.g.DisplayHeight : c.g.DisplayHeight;
    const uint32_t a = two ? firstFieldRow(c.g) : 0;
    ASSERT_NE(decodeJpegField(decoder.jpeg, frame.data() + regions.firstOffset, regions.firstLength, decoder.rows), 0u);
    packRows(decoder.rows, c.g, a, two ? 2 : 1, pictureRows, rowPath.data(), c.pictureSize);
    if (two) {
      ASSERT_NE(decodeJpegField(decoder.jpeg, frame.data() + regions.secondOffset, regions.secondLength, decoder.rows), 0u);
      packRows(decoder.rows, c.g, 1 - a, 2, pictureRows, rowPath.data(), c.pictureSize);
    }
    EXPECT_EQ(picture, rowPath) << c.what;
  }
}

TEST(JfifFieldDecoding, AFrameBehindA512BytePreambleDecodesItsFields) {
  // Frame 0 of media written with a preamble: 512 bytes, then the two fields.
  const JfifFixture& f = test::kJfifFixtures[0];
  const std::vector<uint8_t> field1 = test::readWholeFile(test::fieldPath(f, 0, 1));
  const std::vector<uint8_t> field2 = test::readWholeFile(test::fieldPath(f, 0, 2));
  std::vector<uint8_t> frame(512, 0x00);
  frame.insert(frame.end(), field1.begin(), field1.end());
  frame.insert(frame.end(), field2.begin(), field2.end());
  FrameIndexEntry entry{0, 0, uint32_t(frame.size())};
  entry.secondFieldStart = secondFieldStart(frame.data(), frame.size(), 0, 2);
  EXPECT_EQ(entry.secondFieldStart, 512 + field1.size());

  JfifFieldRegions regions;
  std::string why;
  ASSERT_TRUE(jfifFieldRegions(entry, 2, frame.data(), frame.size(), regions, why)) << why;
  Decoder decoder(f.geometry);
  std::vector<uint8_t> picture(test::twoFieldPictureSize(f.geometry), 0xEE);
  ASSERT_TRUE(decodeJfifImages(decoder.jpeg, decoder.rows, f.geometry, frame.data(), regions,
                               picture.data(), picture.size(), why)) << why;
  EXPECT_EQ(test::firstDifference(picture, test::expectedJfifPicture(f, 0, -1), 1440), "");
}

}  // namespace
}  // namespace omfsrc
