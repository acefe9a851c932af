// MPEG-2 frames served from elementary streams and from the byte ranges of the
// reference writer's OMF files, against libmpeg2 decoding each stream front to
// back (and ffmpeg for the display order).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <ostream>
#include <string>
#include <vector>

#include "frames/mpeg2_frame_decoder.h"
#include "frames/mpeg2_frame_server.h"
#include "frames/mpeg2_stream_index.h"
#include "frames/mpeg2_reference.h"
#include "support/temp_dir.h"

namespace omfsrc {
namespace {

using testing::decodeWholeStream;
using testing::expectedYv12;
using testing::readFileBytes;

const std::string kMedia = std::string(OMFSRC_FIXTURES_DIR) + "/media/";
const std::string kOmf = std::string(OMFSRC_FIXTURES_DIR) + "/omf/";
const std::string kImxStream = kMedia + "mpeg2_imx50_pal_720x608_422_intra.m2v";
const std::string kLongGopStream = kMedia + "mpeg2_longgop_pal_720x576_420.m2v";

// A stream held in memory.
class MemorySource final : public Mpeg2ByteSource {
 public:
  explicit MemorySource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  uint64_t size() const override { return bytes_.size(); }
  size_t read(uint64_t offset, void* dst, size_t n) override {
    if (offset >= bytes_.size()) return 0;
    n = std::min<size_t>(n, bytes_.size() - offset);
    std::copy_n(bytes_.data() + offset, n, static_cast<uint8_t*>(dst));
    return n;
  }

 private:
  std::vector<uint8_t> bytes_;
};

using File = std::unique_ptr<io::RegularFile>;

File openFile(const std::string& path) {
  std::string why;
  File f = io::RegularFile::open(path, &why);
  if (!f) throw std::runtime_error("cannot open " + path + ": " + why);
  return f;
}

enum class Order { Forward, Reverse, Shuffled };

std::vector<uint32_t> frameOrder(size_t count, Order order, uint32_t seed) {
  std::vector<uint32_t> frames(count);
  std::iota(frames.begin(), frames.end(), 0u);
  if (order == Order::Reverse) std::reverse(frames.begin(), frames.end());
  if (order == Order::Shuffled) std::shuffle(frames.begin(), frames.end(), std::mt19937(seed));
  return frames;
}

struct StreamCase {
  const char* name;
  std::string file;  // the stream lies at [offset, offset + length) of this file
  uint64_t offset;
  uint64_t length;
  std::string referenceStream;  // the same stream on its own
  int64_t frameCount;
  Mpeg2Geometry geometry;
  bool constantSpan;  // frames found without a scan
};

// Names the case in test listings (gtest would otherwise print its raw bytes).
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

std::vector<StreamCase> streamCases() {
  const Mpeg2Geometry imx{720, 576, 16};     // display 720x288 per field at line 16
  const Mpeg2Geometry longGop{720, 576, 0};  // full frame
  return {
      {"imx_elementary", kImxStream, 0, 750000, kImxStream, 3, imx, true},
      {"imx_in_omf", kOmf + "omf2_mpg2_imx_pal.omf", 1048, 750000, kImxStream, 3, imx, true},
      {"longgop_in_omf", kOmf + "omf2_mpg2_longgop_pal.omf", 1052, 504407, kLongGopStream, 25, longGop,
       false},
  };
}

// Decodes must not depend on the machine: the fixed routines are in force
// before any decoder of this process exists.
TEST(Mpeg2Acceleration, PinnedBeforeAnyDecoder) { EXPECT_EQ(pinMpeg2Acceleration(), kMpeg2Acceleration); }

class Mpeg2StreamTest : public ::testing::TestWithParam<StreamCase> {};

// Every frame equals libmpeg2's front-to-back decode, cropped, whatever the
// order of the requests: each request starts a fresh decoder, so no request
// may depend on the one before.
TEST_P(Mpeg2StreamTest, EveryFrameInEveryOrderEqualsSequentialDecode) {
  const StreamCase& c = GetParam();
  const auto reference = decodeWholeStream(readFileBytes(c.referenceStream));
  ASSERT_EQ(reference.size(), static_cast<size_t>(c.frameCount));

  File file = openFile(c.file);
  io::FileRangeBytes source(file.get(), c.offset, c.length);
  const uint32_t seed = 20261215;
  for (Order order : {Order::Forward, Order::Reverse, Order::Shuffled}) {
    Mpeg2FrameServer server(c.frameCount);
    for (uint32_t n : frameOrder(reference.size(), order, seed)) {
      std::vector<uint8_t> picture(mpeg2PictureBytes(c.geometry), 0xEE);
      std::string error;
      ASSERT_TRUE(server.serve(source, n, c.geometry, picture.data(), &error))
          << "frame " << n << ": " << error;
      ASSERT_EQ(picture, expectedYv12(reference[n], c.geometry.width, c.geometry.height,
                                      c.geometry.lineOffset))
          << "frame " << n << ", order " << static_cast<int>(order) << ", seed " << seed;
    }
    EXPECT_EQ(server.constantSpan() != 0, c.constantSpan);
    EXPECT_EQ(server.indexed(), !c.constantSpan);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Mpeg2StreamTest, ::testing::ValuesIn(streamCases()),
                         [](const auto& info) { return std::string(info.param.name); });

double psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * n / sum);
}

// The display order does not come from libmpeg2 alone: ffmpeg's decode of
// the long-GOP stream, frame by frame, is closest to our frame of the same
// number.
TEST(Mpeg2DisplayOrder, LongGopFramesMatchFfmpegFrameForFrame) {
  const test::TempDir dir("omfsrc_mpeg2");
  const auto yuv = (dir / "longgop.yuv").string();
  const std::string command = "ffmpeg -hide_banner -loglevel error -y -i '" + kLongGopStream +
                              "' -f rawvideo -pix_fmt yuv420p '" + yuv + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const auto ffmpegFrames = readFileBytes(yuv);
  const Mpeg2Geometry g{720, 576, 0};
  const size_t frameBytes = mpeg2PictureBytes(g);
  const size_t lumaBytes = size_t{720} * 576;
  ASSERT_EQ(ffmpegFrames.size(), 25 * frameBytes);

  File file = openFile(kOmf + "omf2_mpg2_longgop_pal.omf");
  io::FileRangeBytes source(file.get(), 1052, 504407);
  Mpeg2FrameServer server(25);
  std::vector<uint8_t> picture(frameBytes);
  for (uint32_t n = 0; n < 25; ++n) {
    std::string error;
    ASSERT_TRUE(server.serve(source, n, g, picture.data(), &error)) << error;
    const double same = psnr(picture.data(), ffmpegFrames.data() + n * frameBytes, lumaBytes);
    EXPECT_GT(same, 45.0) << "frame " << n;
    for (uint32_t m : {n - 1, n + 1}) {
      if (m >= 25) continue;
      EXPECT_GT(same, psnr(picture.data(), ffmpegFrames.data() + m * frameBytes, lumaBytes) + 10)
          << "frame " << n << " looks like ffmpeg's frame " << m;
    }
  }
}

// The unit and display structure of the long-GOP stream (GOP of 12 with two
// B frames, the first GOP closed, the later ones open).
TEST(Mpeg2StreamIndex, LongGopUnitsAndDisplayOrder) {
  MemorySource source(readFileBytes(kLongGopStream));
  const Mpeg2StreamIndex index = scanMpeg2Stream(source);
  ASSERT_EQ(index.units.size(), 25u);
  std::string types;
  for (const Mpeg2Unit& u : index.units) types += " IPB"[u.type];
  EXPECT_EQ(types, "IPBBPBBPBBIBBPBBPBBPBBIBB");
  EXPECT_EQ(index.units[0].start, 0u);
  for (size_t k = 1; k < index.units.size(); ++k) EXPECT_EQ(index.units[k].start, index.units[k - 1].end);
  EXPECT_EQ(index.units.back().end, source.size());
  // Display order: I0 B B P3 ...; the open GOP's leading B frames come before its I.
  const std::vector<uint32_t> expected = {0,  2,  3,  1,  5,  6,  4,  8,  9,  7,  11, 12, 10,
                                          14, 15, 13, 17, 18, 16, 20, 21, 19, 23, 24, 22};
  EXPECT_EQ(index.displayOrder, expected);
  EXPECT_EQ(index.sequenceHeaders.size(), 3u);
  EXPECT_TRUE(index.units[10].startsWithSequenceHeader);
  EXPECT_FALSE(index.units[1].startsWithSequenceHeader);
}

// A stream that begins with B units (an open GOP's leading B frames, cut
// from the long-GOP stream with its sequence header in front): they have no
// reference before them.  Their plans feed the unit alone, and serving them
// gives a picture or an error, never a fault (planMpeg2Frame once took such a
// unit's missing reference for unit 2^32 - 1).
TEST(Mpeg2StreamIndex, LeadingBUnitsWithoutReferences) {
  const std::vector<uint8_t> whole = readFileBytes(kLongGopStream);
  MemorySource wholeSource(whole);
  const Mpeg2StreamIndex wholeIndex = scanMpeg2Stream(wholeSource);
  ASSERT_EQ(wholeIndex.units.size(), 25u);
  const Mpeg2ByteRange header = wholeIndex.sequenceHeaders[1];
  ASSERT_EQ(header.start, wholeIndex.units[10].start);
  std::vector<uint8_t> bytes(whole.begin() + header.start, whole.begin() + header.end);
  bytes.insert(bytes.end(), whole.begin() + wholeIndex.units[11].start, whole.end());

  MemorySource source(bytes);
  const Mpeg2StreamIndex index = scanMpeg2Stream(source);
  ASSERT_GE(index.units.size(), 3u);
  ASSERT_EQ(index.units[0].type, Mpeg2PictureB);
  ASSERT_EQ(index.units[1].type, Mpeg2PictureB);
  ASSERT_EQ(index.displayOrder[0], 0u);
  for (uint32_t n : {0u, 1u}) {
    const Mpeg2DecodePlan plan = planMpeg2Frame(index, n);
    ASSERT_EQ(plan.ranges.size(), 1u) << "frame " << n;
    EXPECT_EQ(plan.ranges[0].start, index.units[n].start);
    EXPECT_EQ(plan.ranges[0].end, index.units[n].end);
    EXPECT_EQ(plan.targetOutput, 0u);
    EXPECT_EQ(plan.expectedType, Mpeg2PictureB);
  }
  const Mpeg2Geometry g{720, 576, 0};
  Mpeg2FrameServer server(static_cast<int64_t>(index.frameCount()));
  std::vector<uint8_t> picture(mpeg2PictureBytes(g));
  for (uint32_t n = 0; n < index.frameCount(); ++n) {
    std::string error;
    if (!server.serve(source, n, g, picture.data(), &error)) {
      EXPECT_NE(error.find("MPEG-2 frame"), std::string::npos) << error;
    }
  }
}

// A synthetic stream: filler bytes that hold no start code, a sequence
// header, a field pair (top I, bottom P field) and a frame picture, with
// start codes placed across the scanner's 1 MiB read boundary.
std::vector<uint8_t> syntheticStream(size_t fieldPairAt) {
  std::vector<uint8_t> s(fieldPairAt + 64, 0xFF);
  auto put = [&](size_t at, std::initializer_list<uint8_t> bytes) { std::copy(bytes.begin(), bytes.end(), s.begin() + at); };
  put(0, {0, 0, 1, 0xB3, 0x2D, 0x02, 0x40, 0x33});  // sequence header 720x576
  // picture: temporal_reference 0, type I; coding extension: top field
  put(fieldPairAt, {0, 0, 1, 0x00, 0x00, 0x08, 0xFF, 0xF8});
  put(fieldPairAt + 8, {0, 0, 1, 0xB5, 0x8F, 0xFF, 0xF1, 0x80});
  put(fieldPairAt + 16, {0, 0, 1, 0x01, 0xAA});
  // second field: type P, bottom field
  put(fieldPairAt + 24, {0, 0, 1, 0x00, 0x00, 0x10, 0xFF, 0xF8});
  put(fieldPairAt + 32, {0, 0, 1, 0xB5, 0x8F, 0xFF, 0xF2, 0x80});
  // next frame: temporal_reference 1, type P, frame picture
  put(fieldPairAt + 48, {0, 0, 1, 0x00, 0x00, 0x50, 0xFF, 0xF8});
  put(fieldPairAt + 56, {0, 0, 1, 0xB5, 0x8F, 0xFF, 0xF3, 0x80});
  return s;
}

TEST(Mpeg2StreamIndex, FieldPairsAndStartCodesAcrossReadBlocks) {
  // The field pair's picture start code at, across and just after the block edge.
  for (size_t at : {size_t{1} << 20, (size_t{1} << 20) - 2, (size_t{1} << 20) - 5, size_t{100}}) {
    MemorySource source(syntheticStream(at));
    const Mpeg2StreamIndex index = scanMpeg2Stream(source);
    ASSERT_EQ(index.units.size(), 2u) << "at " << at;
    EXPECT_EQ(index.units[0].start, 0u);  // the sequence header opens the unit
    EXPECT_EQ(index.units[0].pictureCount, 2);
    EXPECT_EQ(index.units[0].type, Mpeg2PictureI);
    EXPECT_EQ(index.units[1].start, at + 48);
    EXPECT_EQ(index.units[1].type, Mpeg2PictureP);
    EXPECT_EQ(index.units[1].temporalReference, 1);
    EXPECT_EQ(index.units[1].end, source.size());
    EXPECT_EQ(index.sequenceHeaders[0].end, at);
  }
}

TEST(Mpeg2StreamIndex, ConstantSpanOnlyForExactIntraStreams) {
  struct Case {
    std::string file;
    int64_t frameCount;
    uint64_t span;
  };
  for (const Case& c : std::vector<Case>{{kImxStream, 3, 250000},
                                         {kImxStream, 2, 250000},  // more stored than described
                                         {kImxStream, 4, 0},       // fewer stored than described
                                         {kImxStream, 1, 0},
                                         {kLongGopStream, 25, 0}}) {
    MemorySource source(readFileBytes(c.file));
    EXPECT_EQ(detectConstantSpan(source, c.frameCount), c.span) << c.file << " x " << c.frameCount;
  }
  // Bytes before the first sequence header (a stream cut at a frame start
  // elsewhere, or an offset that is wrong): no span, frames come from the index.
  auto shifted = readFileBytes(kImxStream);
  shifted.insert(shifted.begin(), 16, 0x00);
  shifted.resize(750000);
  MemorySource source(shifted);
  EXPECT_EQ(detectConstantSpan(source, 3), 0u);
}

// A stream with a unit of another size in the middle: the constant-span
// guess made from the first two units fails its check at the moved frame,
// and the server falls back to the index instead of serving a wrong frame.
TEST(Mpeg2FrameServer, SpanGuessThatStopsHoldingFallsBackToTheIndex) {
  const auto imx = readFileBytes(kImxStream);
  // Frames 0, 1, 2 (with 40 bytes of its zero stuffing cut), then frame 0
  // again followed by those 40 bytes: 4 x 250000 bytes, but the last frame
  // starts 40 bytes early.
  std::vector<uint8_t> stream(imx.begin(), imx.end() - 40);
  stream.insert(stream.end(), imx.begin(), imx.begin() + 250000);
  stream.insert(stream.end(), 40, 0x00);
  ASSERT_EQ(stream.size(), 1000000u);
  const auto reference = decodeWholeStream(stream);
  ASSERT_EQ(reference.size(), 4u);

  MemorySource source(stream);
  Mpeg2FrameServer server(4);
  const Mpeg2Geometry g{720, 576, 16};
  std::vector<uint8_t> picture(mpeg2PictureBytes(g));
  std::string error;
  ASSERT_TRUE(server.serve(source, 2, g, picture.data(), &error)) << error;
  EXPECT_EQ(server.constantSpan(), 250000u);
  EXPECT_EQ(picture, expectedYv12(reference[2], 720, 576, 16));
  ASSERT_TRUE(server.serve(source, 3, g, picture.data(), &error)) << error;
  EXPECT_TRUE(server.indexed());
  EXPECT_EQ(server.constantSpan(), 0u);
  EXPECT_EQ(picture, expectedYv12(reference[3], 720, 576, 16));
}

// Streams that hold no complete picture: requests fail with a message, write
// nothing and end (the decoder is fed a bounded number of bytes).
TEST(Mpeg2FrameServer, NoCompletePictureFailsCleanly) {
  const auto imx = readFileBytes(kImxStream);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"garbage", std::vector<uint8_t>(100000, 0x5A)},
      {"headers only", std::vector<uint8_t>(imx.begin(), imx.begin() + 30)},
      {"picture header without slices", std::vector<uint8_t>(imx.begin(), imx.begin() + 47)},
      {"TOC-like start codes without a sequence header", {0, 0, 1, 0, 0x12, 0x34, 0, 0, 1, 0x0B, 0x99, 0, 0, 1, 0xAF}},
  };
  const Mpeg2Geometry g{720, 576, 16};
  for (Case& c : cases) {
    MemorySource source(c.bytes);
    Mpeg2FrameServer server(3);
    std::vector<uint8_t> picture(mpeg2PictureBytes(g), 0xEE);
    std::string error;
    EXPECT_FALSE(server.serve(source, 0, g, picture.data(), &error)) << c.name;
    EXPECT_NE(error.find("MPEG-2 frame 0"), std::string::npos) << c.name << ": " << error;
    EXPECT_TRUE(std::all_of(picture.begin(), picture.end(), [](uint8_t b) { return b == 0xEE; }))
        << c.name;
  }
  // A picture cut short decodes to a damaged picture, not to a fault, and
  // what was never decoded is black, not left-over memory.
  MemorySource cut(std::vector<uint8_t>(imx.begin(), imx.begin() + 120000));
  Mpeg2FrameServer server(3);
  std::vector<uint8_t> picture(mpeg2PictureBytes(g), 0xEE);
  std::string error;
  ASSERT_TRUE(server.serve(cut, 0, g, picture.data(), &error)) << error;
  const size_t lastRow = size_t{575} * 720;
  EXPECT_TRUE(std::all_of(picture.begin() + lastRow, picture.begin() + lastRow + 720,
                          [](uint8_t b) { return b == 16; }));
  EXPECT_FALSE(server.serve(cut, 1, g, picture.data(), &error));
  EXPECT_EQ(error, "MPEG-2 frame 1: the media data holds only 1 pictures");
}

// Damaged streams (bytes overwritten at random, the stream cut short at
// random) give a picture or an error for every frame, never a fault or a hang.
TEST(Mpeg2FrameServer, DamagedStreamsNeverFault) {
  const uint32_t seed = 4242;
  std::mt19937 rng(seed);
  struct Source {
    std::string file;
    int64_t frameCount;
    Mpeg2Geometry g;
  };
  for (const Source& src : {Source{kImxStream, 3, {720, 576, 16}}, Source{kLongGopStream, 25, {720, 576, 0}}}) {
    const auto clean = readFileBytes(src.file);
    for (int variant = 0; variant < 4; ++variant) {
      std::vector<uint8_t> bytes = clean;
      std::uniform_int_distribution<size_t> at(0, bytes.size() - 1);
      for (int k = 0; k < 200; ++k) bytes[at(rng)] = static_cast<uint8_t>(rng());
      if (variant % 2 == 1) bytes.resize(at(rng));
      MemorySource source(bytes);
      Mpeg2FrameServer server(src.frameCount);
      std::vector<uint8_t> picture(mpeg2PictureBytes(src.g));
      int served = 0;
      for (uint32_t n : frameOrder(static_cast<size_t>(src.frameCount), Order::Shuffled, seed)) {
        std::string error;
        if (server.serve(source, n, src.g, picture.data(), &error)) {
          ++served;
        } else {
          EXPECT_FALSE(error.empty());
        }
      }
      if (variant % 2 == 0) {
        EXPECT_GT(served, 0) << src.file << " variant " << variant << " seed " << seed;
      }
    }
  }
}

// The copy never reads outside the decoded planes, whatever the descriptor
// says, and fills what the planes do not cover with black; in both layouts:
// YV12 (V, U; a chroma row per two luma rows) and planar 4:2:2 (Cb, Cr; a
// chroma row per luma row, 4:2:0 rows repeated).
TEST(Mpeg2Copy, PlanesOfOtherSizesAreReadInsideTheirBounds) {
  struct Case {
    const char* name;
    uint32_t width, height, chromaWidth, chromaHeight;
    Mpeg2Geometry g;
  };
  const std::vector<Case> cases = {
      {"4:2:2 as the descriptor says", 720, 608, 360, 608, {720, 576, 16}},
      {"4:2:0", 720, 576, 360, 288, {720, 576, 0}},
      {"4:2:0 with an offset", 720, 576, 360, 288, {720, 572, 2}},
      {"narrower and shorter than described", 704, 480, 352, 480, {720, 576, 16}},
      {"negative line offset", 720, 576, 360, 576, {720, 576, -4}},
      {"4:4:4", 64, 32, 64, 32, {64, 32, 0}},
      {"odd height", 64, 33, 32, 33, {64, 33, 0}},
      {"odd width", 64, 32, 32, 32, {63, 32, 0}},
  };
  for (const bool planar422 : {false, true})
  for (Case c : cases) {
    c.g.planar422 = planar422;
    SCOPED_TRACE(planar422 ? "planar 4:2:2" : "YV12");
    // Exact-size heap planes (address sanitizer catches any read outside).
    std::vector<uint8_t> y(size_t{c.width} * c.height), cb(size_t{c.chromaWidth} * c.chromaHeight),
        cr(cb.size());
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i / c.width);  // row number
    for (size_t i = 0; i < cb.size(); ++i) {
      cb[i] = static_cast<uint8_t>(i / c.chromaWidth);
      cr[i] = static_cast<uint8_t>(200 + i / c.chromaWidth);
    }
    DecodedPlanes planes{y.data(), cb.data(), cr.data(), c.width, c.height, c.chromaWidth, c.chromaHeight};
    // Exact size too: nothing is written past the picture.
    std::vector<uint8_t> out(mpeg2PictureBytes(c.g));
    copyDecodedPicture(planes, c.g, out.data());

    const int64_t skip = 2 * int64_t{c.g.lineOffset};
    const uint32_t cw = planar422 ? (c.g.width + 1) / 2 : c.g.width / 2;
    const uint32_t ch = planar422 ? c.g.height : (c.g.height + 1) / 2;
    ASSERT_EQ(out.size(), size_t{c.g.width} * c.g.height + 2 * size_t{cw} * ch) << c.name;
    for (uint32_t r = 0; r < c.g.height; ++r) {
      const int64_t src = r + skip;
      for (uint32_t x : {0u, c.g.width - 1}) {
        const bool inside = src >= 0 && src < c.height && x < c.width;
        EXPECT_EQ(out[size_t{r} * c.g.width + x], inside ? static_cast<uint8_t>(src) : 16)
            << c.name << " luma row " << r << " column " << x;
      }
    }
    const uint8_t* first = out.data() + size_t{c.g.width} * c.g.height;
    const uint8_t* second = first + size_t{cw} * ch;
    const uint8_t* u = planar422 ? first : second;
    const uint8_t* v = planar422 ? second : first;
    for (uint32_t j = 0; j < ch; ++j) {
      const int64_t lumaRow = (planar422 ? 1 : 2) * int64_t{j} + skip;
      const int64_t src = lumaRow * c.chromaHeight / c.height;
      const bool inside = lumaRow >= 0 && lumaRow < c.height;
      EXPECT_EQ(u[size_t{j} * cw], inside ? static_cast<uint8_t>(src) : 128) << c.name << " U row " << j;
      EXPECT_EQ(v[size_t{j} * cw], inside ? static_cast<uint8_t>(200 + src) : 128) << c.name << " V row " << j;
    }
  }
}

}  // namespace
}  // namespace omfsrc
