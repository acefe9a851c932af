// JFIF media through the whole library: the file opened, then readFrame for every
// frame in three access orders, against libjpeg's decode of the source fields.
// Then files that break the index or the fields.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <random>

#include "jfif_test_reference.h"
#include "support/omf_writer.h"
#include "support/opened_media.h"
#include "support/temp_dir.h"

namespace omfsrc {
namespace {

namespace fs = std::filesystem;
using test::JfifFixture;

test::OpenedMedia open(const std::string& path, int32_t order) {
  test::OpenedMedia m = test::openMedia(path, order);
  EXPECT_EQ(m.openResult, 1) << path << ": " << m.error();
  return m;
}

std::vector<std::vector<uint32_t>> accessOrders(uint32_t frames) {
  std::vector<uint32_t> forward(frames);
  std::iota(forward.begin(), forward.end(), 0u);
  std::vector<uint32_t> shuffled = forward;
  std::mt19937 rng(20261215);
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  return {forward, {forward.rbegin(), forward.rend()}, shuffled};
}

// Reads every frame in every access order and compares with the fields' decode.
void expectAllFrames(test::OpenedMedia& m, const JfifFixture& f, int32_t order) {
  const size_t size = m.pictureByteSize();
  ASSERT_EQ(size, test::twoFieldPictureSize(f.geometry));
  std::vector<std::vector<uint8_t>> expected;
  for (int n = 0; n < f.frames; ++n) expected.push_back(test::expectedJfifPicture(f, n, order));
  for (const auto& sequence : accessOrders(f.frames)) {
    for (uint32_t n : sequence) {
      std::vector<uint8_t> picture(size, 0xEE);
      ASSERT_TRUE(m.readFrame(n, picture.data(), size)) << f.omf << " frame " << n << ": " << m.error();
      EXPECT_EQ(test::firstDifference(picture, expected[n], 2 * f.geometry.DisplayWidth), "")
          << f.omf << " frame " << n << " order " << order;
    }
  }
}

struct OrderCase {
  size_t fixture;
  int32_t order;
};

// Names the case in test listings (gtest would otherwise print its raw bytes).
void PrintTo(const OrderCase& c, std::ostream* os) { *os << "fixture " << c.fixture << ", order " << c.order; }

class JfifReadFrame : public ::testing::TestWithParam<OrderCase> {};

TEST_P(JfifReadFrame, EveryFrameOfTheReferenceFilesInAnyOrder) {
  const JfifFixture& f = test::kJfifFixtures[GetParam().fixture];
  auto m = open(test::fixture(std::string("omf/") + f.omf), GetParam().order);
  ASSERT_TRUE(m.source);
  ASSERT_EQ(m.context().codecKind, CodecKind::Jfif);
  EXPECT_EQ(m.context().descriptor.FrameIndexOffset, f.indexOffset);
  expectAllFrames(m, f, GetParam().order);
  ASSERT_EQ(m.context().frameIndex.size(), size_t(f.frames));
  EXPECT_EQ(m.context().frameIndex[0].frameStart, 0u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, JfifReadFrame,
                         ::testing::Values(OrderCase{0, -1}, OrderCase{0, 0}, OrderCase{0, 1},
                                           OrderCase{1, -1}, OrderCase{1, 0}, OrderCase{1, 1},
                                           OrderCase{2, -1}, OrderCase{2, 0}, OrderCase{2, 1},
                                           OrderCase{3, -1}, OrderCase{3, 0}, OrderCase{3, 1}),
                         [](const auto& info) {
                           std::string name = test::kJfifFixtures[info.param.fixture].omf;
                           name = name.substr(0, name.find('.'));
                           return name + "_order" +
                                  (info.param.order < 0 ? "Auto" : std::to_string(info.param.order));
                         });

class JfifFiles : public ::testing::Test {
 protected:
  test::TempDir tmp{"omfsrc_jfif"};
  const fs::path dir = tmp.path();
};

TEST_F(JfifFiles, TheReportGainsTheFirstIndexPositionOnTheFirstRequest) {
  const JfifFixture& f = test::kJfifFixtures[1];
  const fs::path report = dir / "report.txt";
  auto m = test::openMedia(test::fixture(std::string("omf/") + f.omf), -1, 0, report.string());
  ASSERT_EQ(m.openResult, 1) << m.error();
  ASSERT_TRUE(m.reader().infoFile) << "no report opened at " << report;
  const std::string line = "1st JpegFrameIndex Read: 0\n";
  std::fflush(m.reader().infoFile.get());
  const std::vector<uint8_t> before = test::readWholeFile(report.string());
  std::vector<uint8_t> picture(m.pictureByteSize());
  ASSERT_TRUE(m.readFrame(4, picture.data(), picture.size())) << m.error();
  ASSERT_TRUE(m.readFrame(5, picture.data(), picture.size())) << m.error();
  m.source.reset();  // the source writes through the file's report...
  m.file.reset();    // ...which the file's teardown closes
  const std::vector<uint8_t> after = test::readWholeFile(report.string());
  ASSERT_GE(after.size(), before.size());
  EXPECT_EQ(std::string(after.begin() + before.size(), after.end()), line);
}

TEST_F(JfifFiles, ADamagedFieldFailsOnlyItsOwnRequest) {
  const JfifFixture& f = test::kJfifFixtures[0];
  std::vector<uint8_t> bytes = test::readWholeFile(test::fixture(std::string("omf/") + f.omf));
  // Frame 1 starts at 50575 in the media data: wipe its first field's tables
  // (its size at bytes 12..15 stays, so libjpeg itself meets the damage).
  std::fill_n(bytes.begin() + f.dataOffset + 50575 + 20, 400, 0x00);
  const fs::path path = dir / "damaged.omf";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());

  auto m = open(path.string(), -1);
  ASSERT_TRUE(m.source);
  const size_t size = m.pictureByteSize();
  std::vector<uint8_t> picture(size);
  for (uint32_t n : {1u, 2u, 1u, 0u}) {
    // The failure carries libjpeg's reason, and libjpeg prints nothing itself.
    ::testing::internal::CaptureStderr();
    const bool ok = m.readFrame(n, picture.data(), size);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(ok, n != 1) << "frame " << n;
    if (!ok) {
      EXPECT_EQ(std::string(m.error()).rfind("Jpeg field cannot be decoded: ", 0), 0u) << m.error();
    }
    if (ok) {
      EXPECT_EQ(test::firstDifference(picture, test::expectedJfifPicture(f, n, -1), 1440), "")
          << "frame " << n;
    }
  }
}

// The PAL source fields wrapped by the test writer, 720 x 296 displayed whole.
testing::VideoWrapOptions palFields(testing::Endian order) {
  testing::VideoWrapOptions o;
  o.codec = "JFIF";
  o.byteOrder = order;
  o.layout = 1;  // stored value of separate fields
  for (int n = 0; n < 3; ++n) {
    o.jpegFields.push_back(test::fieldPath(test::kJfifFixtures[0], n, 1));
    o.jpegFields.push_back(test::fieldPath(test::kJfifFixtures[0], n, 2));
  }
  return o;
}

JfifFixture writtenFixture() {
  JfifFixture f = test::kJfifFixtures[0];
  f.frames = 3;
  f.geometry = {720, 296, 720, 296, 0, 2, -1};
  return f;
}

TEST_F(JfifFiles, IndexPositionsInEitherByteOrderOfABigEndianFile) {
  // The writer stores the positions in the file's order (big-endian here);
  // files whose index is little-endian regardless are served the same.
  for (bool patchToLittle : {false, true}) {
    const fs::path path = dir / (patchToLittle ? "little_index.omf" : "big_index.omf");
    const testing::WrittenOmf written = testing::writeVideoOmf(path, palFields(testing::Endian::Big));
    if (patchToLittle) {
      std::vector<uint8_t> bytes = test::readWholeFile(path.string());
      uint8_t* p = bytes.data() + written.media[0].frameIndexOffset + 2;
      for (int i = 0; i < 4; ++i, p += 4) {
        std::swap(p[0], p[3]);
        std::swap(p[1], p[2]);
      }
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    auto m = open(path.string(), -1);
    ASSERT_TRUE(m.source);
    ASSERT_EQ(m.context().codecKind, CodecKind::Jfif);
    SCOPED_TRACE(patchToLittle ? "little-endian index" : "big-endian index");
    expectAllFrames(m, writtenFixture(), -1);
  }
}

TEST_F(JfifFiles, AnIndexTheFileCannotHoldFailsEveryRequest) {
  // 2^30 frames need 4 GiB of positions: refused before anything is allocated.
  testing::VideoWrapOptions o = palFields(testing::Endian::Little);
  o.frames = int64_t(1) << 30;
  const fs::path path = dir / "lying_count.omf";
  testing::writeVideoOmf(path, o);
  auto m = open(path.string(), -1);
  ASSERT_TRUE(m.source);
  const size_t size = m.pictureByteSize();
  std::vector<uint8_t> picture(size);
  for (uint32_t n : {0u, 1u}) {
    EXPECT_FALSE(m.readFrame(n, picture.data(), size));
    EXPECT_STREQ(m.error(), "Cannot read Jpeg Frame Index List");
  }
  EXPECT_TRUE(m.context().frameIndex.empty());
}

TEST_F(JfifFiles, ACountOneBeyondTheIndexServesTheRealFrames) {
  // Four frames claimed, three indexed: the fifth position is whatever follows
  // the index in the file.  The real frames decode; the invented one must not
  // read or write outside its buffers, whatever it gives.
  testing::VideoWrapOptions o = palFields(testing::Endian::Little);
  o.frames = 4;
  const fs::path path = dir / "count_plus_one.omf";
  testing::writeVideoOmf(path, o);
  auto m = open(path.string(), -1);
  ASSERT_TRUE(m.source);
  const size_t size = m.pictureByteSize();
  std::vector<uint8_t> picture(size);
  m.readFrame(3, picture.data(), size);
  const JfifFixture f = writtenFixture();
  for (uint32_t n = 0; n < 3; ++n) {
    ASSERT_TRUE(m.readFrame(n, picture.data(), size)) << n << ": " << m.error();
    // The writer's PAL line map (23, 336) puts the first field on top.
    EXPECT_EQ(test::firstDifference(picture, test::expectedJfifPicture(f, n, 1), 1440), "") << n;
  }
}

}  // namespace
}  // namespace omfsrc
