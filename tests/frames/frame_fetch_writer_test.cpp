// Frame fetch cases no reference fixture holds, made with the test-side OMF
// writer: a file with an inconsistent media index whose first frame does not
// start the media data, frames that lie beyond the stored data, and frames
// beyond the first 4 GiB of the media data.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frames/frame_context.h"
#include "frames/frame_fetch.h"
#include "frames/uncompressed_frame.h"
#include "support/fixture_path.h"
#include "support/omf_writer.h"
#include "support/opened_media.h"
#include "support/temp_dir.h"

namespace omfsrc {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::fixture;
using testing::CdciDescriptor;
using testing::DataSource;
using testing::MediaSpec;
using testing::OmfFileSpec;
using testing::VideoWrapOptions;

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Two DV frames behind `junk` bytes of the media data, and a second video file
// mob for external media, whose differing mob ID makes the index inconsistent.
fs::path writeRelocatedDv(const TempDir& dir, uint64_t junk) {
  VideoWrapOptions o;
  o.codec = "DV/C";
  o.width = 720;
  o.height = 576;
  o.rate = {25, 1};
  o.frameSize = 144000;
  o.frames = 2;
  o.data = DataSource::concat({DataSource::fill(junk, 0x00),
                               DataSource::file(fixture("media/dv25_pal_720x576.dif"), 0, 288000)});
  MediaSpec external;
  external.descriptor = CdciDescriptor::typical("AUNC", 720, 486, 0, {2997, 100}, 30, {21, 283});
  external.withMediaData = false;
  external.name = "external";
  OmfFileSpec fileSpec;
  fileSpec.media = {testing::videoMedia(o), external};
  const fs::path path = dir / ("relocated_" + std::to_string(junk) + ".omf");
  testing::writeOmf(path, fileSpec);
  return path;
}

TEST(Relocation, ScannedFilePositionBecomesAnOffsetInsideTheMediaData) {
  TempDir dir;
  const std::vector<uint8_t> source = readFile(fixture("media/dv25_pal_720x576.dif"));
  for (uint64_t junk : {3000u, 50000u}) {
    const fs::path path = writeRelocatedDv(dir, junk);
    for (uint32_t first : {0u, 1u}) {  // the first request relocates whichever frame it asks for
      test::OpenedMedia m = test::openMedia(path.string());
      ASSERT_EQ(m.openResult, 1) << m.error();
      FrameContext& context = *frameContextOf(*m.source);
      ASSERT_TRUE(context.badMediaIndex);
      ASSERT_EQ(context.codecKind, CodecKind::DvPal);
      ASSERT_TRUE(prepareMedia(context, first)) << context.error();
      for (uint32_t f : {first, 1 - first, first}) {
        const uint8_t* bytes = fetchFrameBytes(context, f);
        ASSERT_TRUE(bytes) << context.error();
        EXPECT_EQ(0, std::memcmp(bytes, source.data() + f * 144000, 144000))
            << "junk " << junk << " frame " << f << " first request " << first;
      }
      EXPECT_EQ(context.descriptor.FirstFrameOffset, junk);
    }
  }
}

TEST(Relocation, FramesBeyondTheStoredDataAreZeroNotGarbage) {
  TempDir dir;
  // Two stored NTSC frames and 100 bytes of a third, while the descriptor
  // claims five: three frames are served, the last one short.
  std::vector<uint8_t> frame = readFile(fixture("media/aunc_ntsc_720x486_uyvy_full.raw"));
  ASSERT_GE(frame.size(), 699840u);
  frame.resize(699840);
  std::vector<uint8_t> stored;
  for (int n = 0; n < 2; ++n) {
    stored.insert(stored.end(), frame.begin(), frame.end());
    stored.insert(stored.end(), 4, 0);  // the fill after each frame
  }
  stored.insert(stored.end(), frame.begin(), frame.begin() + 100);
  VideoWrapOptions o;
  o.codec = "AUNC";
  o.width = 720;
  o.height = 486;
  o.rate = {2997, 100};
  o.frames = 5;
  o.data = DataSource::bytes(frame);
  MediaSpec media = testing::videoMedia(o);
  media.data = DataSource::bytes(stored);
  media.descriptor.Length = 5;
  OmfFileSpec fileSpec;
  fileSpec.media = {media};
  const fs::path path = dir / "short.omf";
  testing::writeOmf(path, fileSpec);

  test::OpenedMedia m = test::openMedia(path.string());
  ASSERT_EQ(m.openResult, 1) << m.error();
  ASSERT_EQ(m.source->frameCount(), 3);
  const size_t size = m.pictureByteSize();
  std::unique_ptr<uint8_t[]> picture(new uint8_t[size]);
  std::memset(picture.get(), 0xEE, size);
  ASSERT_TRUE(m.readFrame(2, picture.get(), size)) << m.error();
  EXPECT_EQ(picture[0], frame[1]);  // the stored bytes of the short frame
  for (size_t k = 100; k < size; ++k) ASSERT_EQ(picture[k], 0) << "byte " << k;
  ASSERT_TRUE(m.readFrame(0, picture.get(), size)) << m.error();
  EXPECT_EQ(picture[0], frame[1]);  // Y0 of the first pixel
  EXPECT_EQ(picture[size - 1], frame[699840 - 2]);  // Cr of the last pair
}

// Frame positions are n x frameByteSize: past 4 GiB a 32-bit product would
// wrap around and serve an early frame instead.  The leading frames are a
// hole in a sparse file, so the 4.3 GB file costs almost no disk.
TEST(Positions, FramesBeyondFourGibAreReadFromTheirOwnPosition) {
  TempDir dir;
  const std::vector<uint8_t> source = readFile(fixture("media/aunc_ntsc_720x486_uyvy_full.raw"));
  const uint64_t frameBytes = 699844;  // 720 x 486 x 2 + the 4-byte fill
  const uint32_t target = 6140;        // 6140 x 699844 > 2^32
  VideoWrapOptions o;
  o.codec = "AUNC";
  o.width = 720;
  o.height = 486;
  o.rate = {2997, 100};
  // The writer puts the 4-byte fill after every frame.
  std::vector<uint8_t> frame(source.begin(), source.begin() + 699840);
  o.data = DataSource::concat({DataSource::zeros(target * uint64_t{699840}), DataSource::bytes(frame)});
  o.frames = target + 1;
  MediaSpec media = testing::videoMedia(o);
  media.descriptor.Length = target + 1;
  OmfFileSpec fileSpec;
  fileSpec.media = {media};
  const fs::path path = dir / "big.omf";
  testing::writeOmf(path, fileSpec);

  test::OpenedMedia m = test::openMedia(path.string());
  ASSERT_EQ(m.openResult, 1) << m.error();
  FrameContext& context = *frameContextOf(*m.source);
  ASSERT_TRUE(prepareMedia(context, target)) << context.error();
  ASSERT_EQ(context.frameByteSize, frameBytes);
  const uint8_t* bytes = fetchFrameBytes(context, target);
  ASSERT_TRUE(bytes) << context.error();
  EXPECT_EQ(context.readOffset, target * frameBytes);
  EXPECT_EQ(0, std::memcmp(bytes, frame.data(), frame.size()));
  EXPECT_EQ(0, std::memcmp(bytes + frame.size(), "\xFF\xFF\xFF\xD9", 4));
}

// Full uncompressed frames are read straight into the picture and converted
// in place; the picture must be the one the fetch buffer gives, for the
// shapes where the two could part: surplus stored lines, an odd width (a
// final Cb Y pair), media data in several segments, a revision-1 file.
TEST(DirectRead, GivesTheFetchBuffersPicture) {
  struct Case {
    const char* what;
    int32_t width, height;
    std::optional<int32_t> displayHeight;
    uint64_t segmentSize;
    testing::OmfRevision revision;
  } const cases[] = {
      {"720x486", 720, 486, {}, 0, testing::OmfRevision::Rev2},
      {"486 stored, 480 shown", 720, 486, 480, 0, testing::OmfRevision::Rev2},
      {"odd width", 37, 11, {}, 0, testing::OmfRevision::Rev2},
      {"segments", 720, 486, {}, 100003, testing::OmfRevision::Rev2},
      {"revision 1", 64, 20, {}, 0, testing::OmfRevision::Rev1},
  };
  TempDir dir;
  constexpr uint32_t kFrames = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t frameBytes = size_t{2} * c.width * c.height;
    std::vector<uint8_t> data(kFrames * frameBytes);
    for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<uint8_t>(k * 7 + k / 251);
    VideoWrapOptions o;
    o.codec = "AUNC";
    o.revision = c.revision;
    o.width = c.width;
    o.height = c.height;
    o.rate = {2997, 100};
    o.frames = kFrames;
    o.segmentSize = c.segmentSize;
    o.data = DataSource::bytes(data);
    MediaSpec media = testing::videoMedia(o);
    if (c.displayHeight) media.descriptor.DisplayHeight = *c.displayHeight;
    OmfFileSpec fileSpec;
    fileSpec.media = {media};
    const fs::path path = dir / (std::string("direct_") + std::to_string(&c - cases) + ".omf");
    testing::writeOmf(path, fileSpec);

    test::OpenedMedia m = test::openMedia(path.string());
    ASSERT_EQ(m.openResult, 1) << m.error();
    ASSERT_EQ(m.source->frameCount(), kFrames);
    const size_t size = m.pictureByteSize();
    std::vector<uint8_t> direct(size), buffered(size);
    for (uint32_t f : {1u, 0u, 2u}) {
      std::fill(direct.begin(), direct.end(), 0xEE);
      std::fill(buffered.begin(), buffered.end(), 0xEE);
      ASSERT_TRUE(m.readFrame(f, direct.data(), size)) << m.error();
      FrameContext& context = *frameContextOf(*m.source);
      // The direct read never fills the fetch buffer; only the reference below does.
      if (f == 1) {
        EXPECT_TRUE(context.fetchBuffer.empty());
      }
      const uint8_t* bytes = fetchFrameBytes(context, f);
      ASSERT_TRUE(bytes) << context.error();
      copyUncompressedFrame(context.descriptor, context.fieldOrder, bytes, context.frameByteSize,
                            buffered.data(), size);
      EXPECT_EQ(direct, buffered) << "frame " << f;
      // Y of the first pixel shown, from the stored Cb Y: not a flat picture.
      const size_t shownFrom = size_t{2} * c.width * (c.height - c.displayHeight.value_or(c.height));
      EXPECT_EQ(direct[0], data[f * frameBytes + shownFrom + 1]) << "frame " << f;
    }
  }
}

}  // namespace
}  // namespace omfsrc
