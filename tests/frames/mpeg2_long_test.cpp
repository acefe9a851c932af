// A long IMX file: 2,000 intra frames of exactly 250,000 bytes (50 Mb/s at
// 25 frames/s, 720x608 4:2:2, made by ffmpeg), wrapped in an OMF file so the
// stream starts some way into the file.  Far into such a file a frame
// position off by even a few bytes per frame lands on another frame; every
// sampled frame must be the frame asked for.
//
// The file (about 500 MB) is made once per build tree and kept under
// test-media/ in the build directory, so the test processes that ctest starts
// one by one share it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "frames/mpeg2/mpeg2_frame_decoder.h"
#include "frames/mpeg2_reference.h"
#include "support/omf_writer.h"
#include "support/opened_media.h"

namespace omfsrc {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kFrames = 2000;
constexpr uint64_t kFrameBytes = 250000;

struct LongImx {
  fs::path omf;
  uint64_t dataOffset = 0;  // file position of the stream, as our writer placed it
};

// Makes (or finds) the long file; fails the test when ffmpeg or the writer fails.
LongImx longImxFile() {
  const fs::path dir = fs::path(OMFSRC_BINARY_DIR) / "test-media";
  const fs::path omf = dir / "mpeg2_imx_2000.omf";
  const fs::path offsetFile = dir / "mpeg2_imx_2000.offset";
  LongImx result{omf, 0};
  if (fs::exists(omf) && fs::exists(offsetFile)) {
    std::ifstream(offsetFile) >> result.dataOffset;
    if (result.dataOffset != 0) return result;
  }
  fs::create_directories(dir);
  // Names of this process alone; the finished files are renamed into place,
  // so a test running beside this one sees either nothing or a whole file.
  const std::string tag = std::to_string(::getpid());
  const fs::path stream = dir / ("imx_" + tag + ".m2v");
  const fs::path omfTemp = dir / ("imx_" + tag + ".omf");
  const std::string command =
      "ffmpeg -hide_banner -loglevel error -y -threads 2 -f lavfi -i testsrc=size=720x608:rate=25 "
      "-frames:v 2000 -vf setfield=tff,format=yuv422p -c:v mpeg2video -threads 2 -g 1 -bf 0 "
      "-profile:v 0 -level:v 5 -flags +ildct+ilme -top 1 -intra_vlc 1 -non_linear_quant 1 -dc 10 "
      "-qmin 1 -qmax 12 -b:v 50M -minrate 50M -maxrate 50M -bufsize 2000000 "
      "-rc_init_occupancy 2000000 -f mpeg2video '" + stream.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  // Rate control with this buffer pads every frame to exactly 250,000 bytes.
  EXPECT_EQ(fs::file_size(stream), kFrames * kFrameBytes);

  testing::VideoWrapOptions o;
  o.codec = "MPG2";
  o.width = 720;
  o.height = 304;
  o.layout = 1;  // two fields of 304 lines, shown from line 16 as the reference IMX file
  o.data = testing::DataSource::file(stream);
  o.frameSize = kFrameBytes;
  testing::MediaSpec media = testing::videoMedia(o);
  media.descriptor.DisplayHeight = 288;
  media.descriptor.DisplayYOffset = 16;
  testing::OmfFileSpec fileSpec;
  fileSpec.media.push_back(media);
  const testing::WrittenOmf written = testing::writeOmf(omfTemp, fileSpec);
  fs::remove(stream);
  result.dataOffset = written.media.at(0).dataOffset;
  EXPECT_GT(result.dataOffset, 0u);
  EXPECT_NE(result.dataOffset % 4096, 0u);  // as in real files: not on a read boundary
  fs::rename(omfTemp, omf);
  const fs::path offsetTemp = dir / ("imx_" + tag + ".offset");
  std::ofstream(offsetTemp) << result.dataOffset;
  fs::rename(offsetTemp, offsetFile);
  return result;
}

// Frame n decoded on its own from its 250,000 bytes (which start with a
// sequence header), as a player that knows the layout would.
std::vector<uint8_t> referenceFrame(const LongImx& file, uint32_t n) {
  const auto pictures = testing::decodeWholeStream(
      testing::readFileBytes(file.omf.string(), file.dataOffset + n * kFrameBytes, kFrameBytes));
  EXPECT_EQ(pictures.size(), 1u) << "frame " << n;
  return testing::expectedYv12(pictures.at(0), 720, 576, 16);
}

TEST(Mpeg2LongImx, FramesFarIntoALongFileAreTheFramesAskedFor) {
  const LongImx file = longImxFile();
  ASSERT_FALSE(HasFailure());

  // The moving picture makes neighbouring frames differ, so a frame off by
  // one cannot pass for the frame asked for.
  ASSERT_NE(referenceFrame(file, 1998), referenceFrame(file, 1999));

  // 1728 and 1729: where frame n sought at n x 61 x 4096 bytes (a span learned
  // in whole 4096-byte reads) would have slipped onto the frame before.
  std::vector<uint32_t> frames = {0, 1, 999, 1728, 1729, 1999, 1998};
  std::vector<uint32_t> all(kFrames);
  std::iota(all.begin(), all.end(), 0u);
  const uint32_t seed = 20261215;
  std::shuffle(all.begin(), all.end(), std::mt19937(seed));
  frames.insert(frames.end(), all.begin(), all.begin() + 12);

  test::OpenedMedia m = test::openMedia(file.omf.string());
  ASSERT_EQ(m.openResult, 1) << m.error();
  ASSERT_EQ(m.source->frameCount(), kFrames);
  const FrameContext& context = m.context();
  std::vector<uint8_t> picture(m.pictureByteSize());
  for (uint32_t n : frames) {
    ASSERT_TRUE(m.readFrame(n, picture.data(), picture.size())) << "frame " << n << ": " << m.error();
    EXPECT_EQ(context.readOffset, file.dataOffset + n * kFrameBytes) << "frame " << n;
    ASSERT_EQ(picture, referenceFrame(file, n)) << "frame " << n << " (sample seed " << seed << ")";
  }
  EXPECT_EQ(context.frameByteSize, kFrameBytes);
}

}  // namespace
}  // namespace omfsrc
