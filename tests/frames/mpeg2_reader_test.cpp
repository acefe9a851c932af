// MPEG-2 media through a frame source: readFrame over the reference writer's
// files and over files our test writer makes (media data in pieces, revision
// 1, no picture at all), against libmpeg2 decoding the source streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "frames/mpeg2_frame_decoder.h"
#include "frames/mpeg2_media.h"
#include "frames/mpeg2_reference.h"
#include "support/omf_writer.h"
#include "support/opened_media.h"
#include "support/temp_dir.h"

namespace omfsrc {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using testing::decodeWholeStream;
using testing::expectedYv12;
using testing::readFileBytes;

const std::string kFixtures = OMFSRC_FIXTURES_DIR;
const std::string kImxStream = kFixtures + "/media/mpeg2_imx50_pal_720x608_422_intra.m2v";
const std::string kLongGopStream = kFixtures + "/media/mpeg2_longgop_pal_720x576_420.m2v";

test::OpenedMedia open(const std::string& path) {
  test::OpenedMedia m = test::openMedia(path);
  EXPECT_EQ(m.openResult, 1) << path << ": " << m.error();
  return m;
}

std::vector<uint32_t> shuffled(uint32_t count, uint32_t seed) {
  std::vector<uint32_t> frames(count);
  std::iota(frames.begin(), frames.end(), 0u);
  std::shuffle(frames.begin(), frames.end(), std::mt19937(seed));
  return frames;
}

// Reads every listed frame through the source and compares it with the
// reference decode, cropped as the descriptor says.
void expectFrames(test::OpenedMedia& m, const std::vector<testing::ReferencePicture>& reference,
                  const std::vector<uint32_t>& frames, const std::string& what) {
  ASSERT_TRUE(m.source) << what;
  const MediaDescriptor& d = m.context().descriptor;
  const uint32_t height = d.frameLayout == 2 ? 2 * d.DisplayHeight : d.DisplayHeight;
  std::vector<uint8_t> picture(m.pictureByteSize(), 0xEE);
  ASSERT_EQ(picture.size(), mpeg2PictureBytes({d.DisplayWidth, height, d.DisplayYOffset})) << what;
  for (uint32_t n : frames) {
    ASSERT_TRUE(m.readFrame(n, picture.data(), picture.size())) << what << " frame " << n << ": "
                                                                << m.error();
    ASSERT_EQ(picture, expectedYv12(reference.at(n), d.DisplayWidth, height, d.DisplayYOffset))
        << what << " frame " << n;
  }
}

// The reference writer's IMX file: the stream starts at file position 1048,
// frames are 250,000 bytes apart; each request seeks to its frame exactly.
TEST(Mpeg2Reader, ImxFixtureFramesAtTheirFilePositions) {
  const auto reference = decodeWholeStream(readFileBytes(kImxStream));
  auto m = open(kFixtures + "/omf/omf2_mpg2_imx_pal.omf");
  ASSERT_TRUE(m.source);
  const FrameContext& context = m.context();
  ASSERT_EQ(context.codecKind, CodecKind::Mpeg2);
  std::vector<uint8_t> picture(m.pictureByteSize());
  for (uint32_t n : {2u, 0u, 1u, 2u}) {
    ASSERT_TRUE(m.readFrame(n, picture.data(), picture.size())) << m.error();
    EXPECT_EQ(context.readOffset, 1048u + n * 250000u);
    EXPECT_EQ(picture, expectedYv12(reference[n], 720, 576, 16)) << "frame " << n;
  }
  EXPECT_EQ(context.frameByteSize, 250000u);
  EXPECT_EQ(context.mpeg2Decoder, nullptr);  // named only while a request decodes
  EXPECT_FALSE(m.readFrame(3, picture.data(), picture.size()));
}

// The decoder kept between requests: frames in order go on from where the
// last request stopped (reads never go back to the GOP start), and whatever
// follows (going backwards, a jump ahead into another GOP, a jump onto a
// leading B frame, the last frame, then on in order again) still gives
// libmpeg2's front-to-back pictures.  A held reference or a skipped B frame
// counted wrongly shows up as a wrong picture here.
TEST(Mpeg2Reader, LongGopKeptDecoderInOrderBackwardsAndJumps) {
  const auto reference = decodeWholeStream(readFileBytes(kLongGopStream));
  auto m = open(kFixtures + "/omf/omf2_mpg2_longgop_pal.omf");
  ASSERT_EQ(reference.size(), 25u);
  const FrameContext& context = m.context();
  expectFrames(m, reference, {0}, "first");
  uint64_t lastOffset = context.readOffset;
  for (uint32_t n = 1; n < 14; ++n) {
    expectFrames(m, reference, {n}, "in order");
    EXPECT_GT(context.readOffset, lastOffset) << "frame " << n << " decoded again from its GOP start";
    lastOffset = context.readOffset;
  }
  expectFrames(m, reference, {13, 12, 11, 5, 4, 0, 1, 2, 22, 12, 13, 24, 23, 24, 9, 10, 11, 12, 14, 16, 18, 19, 20},
               "backwards and jumps");
}

// Both fixtures read the other way too: through the toolkit, as when the file
// could not be opened for direct reading.
TEST(Mpeg2Reader, FixturesServedWithAndWithoutTheDirectStream) {
  struct Case {
    const char* omf;
    std::string stream;
  };
  for (const Case& c : {Case{"omf2_mpg2_imx_pal.omf", kImxStream}, Case{"omf2_mpg2_longgop_pal.omf", kLongGopStream}}) {
    const auto reference = decodeWholeStream(readFileBytes(c.stream));
    for (bool direct : {true, false}) {
      auto m = open(kFixtures + "/omf/" + c.omf);
      ASSERT_TRUE(m.source) << c.omf;
      if (!direct) frameContextOf(*m.source)->rawFile.reset();
      ASSERT_EQ(static_cast<size_t>(m.source->frameCount()), reference.size());
      expectFrames(m, reference, shuffled(static_cast<uint32_t>(reference.size()), 7),
                   std::string(c.omf) + (direct ? " direct" : " through the toolkit"));
    }
  }
}

// The tool's request (nativeChroma): a 4:2:2 stream is served as YUV422P8
// whose chroma planes hold every decoded row, in any order of requests; a
// 4:2:0 stream stays YV12, and without the request (the plug-in) 4:2:2 is
// YV12 too.
TEST(Mpeg2Reader, NativeChromaKeepsEveryRowOfFourTwoTwoStreams) {
  struct Case {
    const char* omf;
    std::string stream;
    bool nativeChroma;
    PixelType expected;
  };
  const Case cases[] = {
      {"omf2_mpg2_imx_pal.omf", kImxStream, true, PixelType::YUV422P8},
      {"omf2_mpg2_imx_pal.omf", kImxStream, false, PixelType::YV12},
      {"omf2_mpg2_longgop_pal.omf", kLongGopStream, true, PixelType::YV12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.omf) + (c.nativeChroma ? " native chroma" : " host type"));
    const auto reference = decodeWholeStream(readFileBytes(c.stream));
    MediaFile file;
    ASSERT_EQ(file.open(kFixtures + "/omf/" + c.omf), 1);
    std::unique_ptr<FrameSource> source = file.openFrameSource(file.defaultSelection(), -1, c.nativeChroma);
    ASSERT_TRUE(source->prepare()) << source->error();
    ASSERT_EQ(source->format().pixelType, c.expected);
    const MediaDescriptor& d = frameContextOf(*source)->descriptor;
    const uint32_t width = d.DisplayWidth, rows = d.frameLayout == 2 ? 2 * d.DisplayHeight : d.DisplayHeight;
    const size_t skip = 2 * size_t(d.DisplayYOffset);
    std::vector<uint32_t> frames(reference.size());
    std::iota(frames.begin(), frames.end(), 0u);
    std::vector<uint32_t> order = frames;
    order.insert(order.end(), frames.rbegin(), frames.rend());
    const std::vector<uint32_t> mixed = shuffled(static_cast<uint32_t>(frames.size()), 11);
    order.insert(order.end(), mixed.begin(), mixed.end());
    std::vector<uint8_t> picture(source->pictureByteSize(), 0xEE);
    for (uint32_t n : order) {
      ASSERT_TRUE(source->readFrame(n, picture.data(), picture.size())) << n << ": " << source->error();
      const testing::ReferencePicture& p = reference.at(n);
      std::vector<uint8_t> expected;
      if (c.expected == PixelType::YV12) {
        expected = expectedYv12(p, width, rows, d.DisplayYOffset);
      } else {
        ASSERT_EQ(p.chromaHeight, p.height);
        for (const auto* plane : {&p.y, &p.cb, &p.cr}) {
          const size_t w = plane == &p.y ? p.width : p.chromaWidth;
          for (size_t r = skip; r < skip + rows; ++r)
            expected.insert(expected.end(), plane->begin() + r * w, plane->begin() + (r + 1) * w);
        }
      }
      ASSERT_EQ(picture, expected) << "frame " << n;
    }
  }
}

// Files our writer makes: the IMX stream described like the fixture, its
// media data stored in pieces with other bytes between them, and in a
// revision-1 file.
TEST(Mpeg2Reader, WriterFilesWithMediaDataInPiecesAndRevisionOne) {
  TempDir dir;
  const auto reference = decodeWholeStream(readFileBytes(kImxStream));
  struct Case {
    const char* name;
    testing::OmfRevision revision;
    uint64_t segmentSize;
  };
  for (const Case& c : {Case{"pieces.omf", testing::OmfRevision::Rev2, 100000},
                        Case{"rev1.omf", testing::OmfRevision::Rev1, 0}}) {
    testing::VideoWrapOptions o;
    o.codec = "MPG2";
    o.revision = c.revision;
    o.width = 720;
    o.height = 304;
    o.layout = 1;  // separate fields
    o.data = testing::DataSource::file(kImxStream);
    o.frameSize = 250000;
    testing::MediaSpec media = testing::videoMedia(o);
    media.descriptor.DisplayHeight = 288;
    media.descriptor.DisplayYOffset = 16;
    if (c.segmentSize != 0) {
      media.dataLayout.chunk = c.segmentSize;
      media.dataLayout.gap = 333;  // pieces not adjacent in the file
    }
    testing::OmfFileSpec fileSpec;
    fileSpec.omf.revision = c.revision;
    fileSpec.media.push_back(media);
    const fs::path path = dir / c.name;
    const testing::WrittenOmf written = testing::writeOmf(path, fileSpec);

    auto m = open(path.string());
    expectFrames(m, reference, {0, 2, 1}, c.name);
    ASSERT_TRUE(m.source) << c.name;
    // The media data itself was found (by name in revision 1), not the whole file.
    const FrameContext& context = m.context();
    ASSERT_TRUE(context.mpeg2Media);
    EXPECT_EQ(context.mpeg2Media->length, 750000u) << c.name;
    EXPECT_EQ(context.mpeg2Media->direct, c.segmentSize == 0) << c.name;
    if (c.segmentSize == 0) {
      EXPECT_EQ(context.mpeg2Media->base, written.media.at(0).dataOffset) << c.name;
    }
  }
}

// Media data that holds no complete picture: every request fails with a
// message, leaves the picture untouched and returns.
TEST(Mpeg2Reader, MediaWithoutAPictureFailsEveryRequest) {
  TempDir dir;
  const auto imx = readFileBytes(kImxStream);
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
  };
  // The sequence header and picture header of a real frame, then no slices.
  std::vector<uint8_t> headers(imx.begin(), imx.begin() + 47);
  for (const Case& c : {Case{"zeros", std::vector<uint8_t>(300000, 0)}, Case{"headers only", headers}}) {
    testing::VideoWrapOptions o;
    o.codec = "MPG2";
    o.width = 720;
    o.height = 304;
    o.layout = 1;
    o.frames = 2;
    o.data = testing::DataSource::bytes(c.data);
    const fs::path path = dir / (std::string(c.name) + ".omf");
    testing::writeVideoOmf(path, o);
    auto m = open(path.string());
    ASSERT_TRUE(m.source) << c.name;
    std::vector<uint8_t> picture(m.pictureByteSize(), 0xEE);
    for (uint32_t n : {1u, 0u}) {
      EXPECT_FALSE(m.readFrame(n, picture.data(), picture.size())) << c.name;
      EXPECT_NE(std::string(m.error()).find("MPEG-2 frame " + std::to_string(n)), std::string::npos)
          << c.name << ": " << m.error();
    }
    EXPECT_TRUE(std::all_of(picture.begin(), picture.end(), [](uint8_t b) { return b == 0xEE; })) << c.name;
  }
}

}  // namespace
}  // namespace omfsrc
