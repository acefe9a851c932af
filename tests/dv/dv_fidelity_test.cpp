// Every frame of the fixtures and of the ffmpeg-made streams, decoded by us
// and by ffmpeg: luma PSNR per frame, and chroma compared after applying the
// packers' interpolation (written out independently here) to ffmpeg's planes.
// The IDCTs differ (ffmpeg's is not this one), so pictures are close, not equal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/cpu/cpu.h"
#include "dv/dv_decoder.h"
#include "dv/dv_segment.h"
#include "dv_test_media.h"

namespace omfsrc::dv {
namespace {

using testing::DvStream;
using testing::dvStreams;

constexpr double kMinPsnr = 50.4;

struct Accumulator {
  double sse = 0;
  std::size_t count = 0;
  void add(int a, int b) {
    sse += double(a - b) * double(a - b);
    ++count;
  }
  double psnr() const { return sse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(count) / sse); }
};

inline int avg(int a, int b) { return (a + b + 1) >> 1; }

// Expected U and V bytes of output pixel pair i of line n, from planes laid
// out as ffmpeg gives them, following the per-picture-line rules: lines 0/1
// straight from plane lines 0/1; lines 2+4g and 3+4g: U straight from plane
// line 2g+f, V averaged over 2g+f and 2g+2+f; lines 4+4g and 5+4g: U averaged
// over 2g+f and 2g+2+f, V straight from 2g+2+f; the last two lines straight
// from plane lines 286/287.
void expectedColour420(const DvStream& s, int f, int n, int i, int& u, int& v) {
  const int w = s.chromaWidth();
  auto U = [&](int line) { return int(s.u(f)[line * w + i]); };
  auto V = [&](int line) { return int(s.v(f)[line * w + i]); };
  const int field = n % 2;
  if (n < 2) {
    u = U(field);
    v = V(field);
  } else if (n >= s.height() - 2) {
    u = U(286 + field);
    v = V(286 + field);
  } else if ((n - 2) % 4 < 2) {
    const int g = (n - 2) / 4;
    u = U(2 * g + field);
    v = avg(V(2 * g + field), V(2 * g + 2 + field));
  } else {
    const int g = (n - 4) / 4;
    u = avg(U(2 * g + field), U(2 * g + 2 + field));
    v = V(2 * g + 2 + field);
  }
}

// 4:1:1: pair 2j takes colour sample j, pair 2j+1 the average of j and j+1
// (sample 179 itself for the last group).
void expectedColour411(const DvStream& s, int f, int n, int i, int& u, int& v) {
  const std::uint8_t* ul = s.u(f) + n * 180;
  const std::uint8_t* vl = s.v(f) + n * 180;
  const int j = i / 2;
  if (i % 2 == 0 || j == 179) {
    u = ul[j];
    v = vl[j];
  } else {
    u = avg(ul[j], ul[j + 1]);
    v = avg(vl[j], vl[j + 1]);
  }
}

class DvFidelity : public ::testing::TestWithParam<int> {};

TEST_P(DvFidelity, EveryFrameCloseToFfmpeg) {
  const DvStream& s = dvStreams().at(GetParam());
  std::printf("stream %s, %d frames, path %s\n", s.name.c_str(), s.frames(), cpu::cpuLevelName(cpu::cpuLevel()));
  ASSERT_GT(s.frames(), 0);
  ASSERT_EQ(s.planes.size(), s.planesBytes() * s.frames()) << "ffmpeg gave a different frame count";
  std::vector<std::uint8_t> frame(s.frameBytes());
  std::vector<std::uint8_t> out(1440u * s.height());
  DvDecoder decoder;
  double minLuma = 99, minChroma = 99;
  for (int f = 0; f < s.frames(); ++f) {
    // What the frame says of itself is what the stream was made as.
    ASSERT_EQ(systemOfDifHeader(s.frame(f)), s.system) << s.name << " frame " << f;
    std::copy(s.frame(f), s.frame(f) + s.frameBytes(), frame.begin());
    decoder.decode(s.system, frame.data(), out.data());
    Accumulator luma, chroma;
    for (int n = 0; n < s.height(); ++n) {
      const std::uint8_t* o = out.data() + 1440 * n;
      for (int x = 0; x < 720; ++x) luma.add(o[2 * x], s.y(f)[720 * n + x]);
      for (int i = 0; i < 360; ++i) {
        int u, v;
        if (s.colour420()) expectedColour420(s, f, n, i, u, v);
        else expectedColour411(s, f, n, i, u, v);
        chroma.add(o[4 * i + 1], u);
        chroma.add(o[4 * i + 3], v);
      }
    }
    EXPECT_GE(luma.psnr(), kMinPsnr) << s.name << " frame " << f << " luma";
    EXPECT_GE(chroma.psnr(), kMinPsnr) << s.name << " frame " << f << " chroma";
    minLuma = std::min(minLuma, luma.psnr());
    minChroma = std::min(minChroma, chroma.psnr());
  }
  std::printf("  lowest PSNR over the frames: luma %.2f dB, chroma %.2f dB\n", minLuma, minChroma);
}

// The generated streams are only useful if they exercise the 2-4-8 transform.
TEST_P(DvFidelity, StreamUsesBothDctModes) {
  const DvStream& s = dvStreams().at(GetParam());
  SegmentDecoder decoder;
  SegmentCoefficients seg;
  long blocks = 0, mode248 = 0;
  for (int f = 0; f < s.frames(); ++f)
    for (int q = 0; q < s.sequences(); ++q)
      for (int v = 0; v < 27; ++v) {
        decoder.parseFast(s.frame(f) + 80 * (150 * q + 7 + 5 * v + v / 3), seg);
        for (int b = 0; b < 30; ++b) mode248 += seg.mode[b];
        blocks += 30;
      }
  std::printf("stream %s: %ld of %ld blocks in 2-4-8 mode\n", s.name.c_str(), mode248, blocks);
  // The motion streams are there to exercise the 2-4-8 transform against ffmpeg.
  if (s.name == "motion_pal" || s.name == "motion_pal411") {
    EXPECT_GT(mode248 * 10, blocks) << "fewer than 10% 2-4-8 blocks";
  }
}

// Golden equivalence: every processor path gives the reference's bytes.
TEST_P(DvFidelity, EveryCpuPathGivesTheReferencePicture) {
  if (cpu::cpuLevel() == cpu::CpuLevel::Scalar) GTEST_SKIP() << "only the scalar path is enabled in this run";
  const DvStream& s = dvStreams().at(GetParam());
  const cpu::CpuLevel saved = cpu::cpuLevel();
  std::vector<std::uint8_t> frame(s.frameBytes());
  std::vector<std::uint8_t> ref(1440u * s.height()), out(ref.size());
  DvDecoder decoder;
  auto decodeWith = [&](cpu::CpuLevel level, int f, std::vector<std::uint8_t>& dst) {
    cpu::setCpuLevel(level);
    std::copy(s.frame(f), s.frame(f) + s.frameBytes(), frame.begin());
    decoder.decode(s.system, frame.data(), dst.data());
  };
  for (int f = 0; f < s.frames(); ++f) {
    decodeWith(cpu::CpuLevel::Scalar, f, ref);
    for (int level = 1; level <= static_cast<int>(cpu::detectedCpuLevel()); ++level) {
      decodeWith(static_cast<cpu::CpuLevel>(level), f, out);
      ASSERT_EQ(ref, out) << s.name << " frame " << f << ", " << cpu::cpuLevelName(static_cast<cpu::CpuLevel>(level));
    }
  }
  cpu::setCpuLevel(saved);
}

INSTANTIATE_TEST_SUITE_P(Streams, DvFidelity, ::testing::Range(0, 5), [](const auto& info) {
  return dvStreams().at(info.param).name;
});

}  // namespace
}  // namespace omfsrc::dv
