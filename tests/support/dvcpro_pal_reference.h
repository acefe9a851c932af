// DVCPRO25 PAL media for the end-to-end tests: a 625/50 4:1:1 stream that
// ffmpeg makes at test time (720x576 yuv411p, which ffmpeg writes with APT 1),
// ffmpeg's own decode of it, and the closeness of a served picture to that
// decode. The decoder's own fidelity is tested in tests/dv; these tests check
// that an OMF file of such media reaches the host as 4:1:1 PAL, so they use
// the same bound.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace omfsrc::testing {

inline constexpr double kDvMinPsnr = 50.4;  // as tests/dv/dv_fidelity_test.cpp

struct DvcproPalReference {
  std::filesystem::path dif;    // the frames back to back, 144000 bytes each
  std::vector<uint8_t> planes;  // ffmpeg's decode: per frame Y 720x576, U and V 180x576
  static constexpr size_t kFrameBytes = 144000;
  static constexpr size_t kPlanesBytes = 720 * 576 + 2 * 180 * 576;
  int frames() const { return static_cast<int>(planes.size() / kPlanesBytes); }
  const uint8_t* y(int n) const { return planes.data() + kPlanesBytes * n; }
  const uint8_t* u(int n) const { return y(n) + 720 * 576; }
  const uint8_t* v(int n) const { return u(n) + 180 * 576; }
};

// Makes `frames` frames of moving colour bars and gradients (which show any
// misplaced macroblock or colour block) as dir/dvcpro_pal.dif.
inline DvcproPalReference makeDvcproPalReference(const std::filesystem::path& dir, int frames) {
  DvcproPalReference r;
  r.dif = dir / "dvcpro_pal.dif";
  const std::filesystem::path yuv = dir / "dvcpro_pal.yuv";
  const std::string command =
      "ffmpeg -nostdin -v error -y -f lavfi -i \"testsrc2=size=720x576:rate=25,scroll=h=0.011:v=0.009\" "
      "-frames:v " + std::to_string(frames) + " -c:v dvvideo -pix_fmt yuv411p -f dv '" + r.dif.string() +
      "' && ffmpeg -nostdin -v error -y -f dv -i '" + r.dif.string() + "' -f rawvideo -pix_fmt yuv411p '" +
      yuv.string() + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
  std::ifstream in(yuv, std::ios::binary);
  r.planes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return r;
}

// A served 720x576 picture as 4:2:2: Y, Cb and Cr samples `step` bytes apart
// in rows `pitch` bytes apart (YUY2: steps 2, 4, 4; planar: 1 each).
struct Picture422 {
  const uint8_t *y, *cb, *cr;
  std::ptrdiff_t yStep, cStep, yPitch, cPitch;
};

struct FramePsnr {
  double luma, chroma;
};

// PSNR of `p` against ffmpeg's frame n, its 4:1:1 colour taken to 4:2:2 as
// DV decoders serve it: pixel pair 2j gets sample j, pair 2j + 1 the mean of
// samples j and j + 1 rounded up (sample 179 alone for the last pair).
inline FramePsnr psnrAgainstReference(const DvcproPalReference& r, int n, const Picture422& p) {
  double lumaSse = 0, chromaSse = 0;
  auto add = [](double& sse, int a, int b) { sse += double(a - b) * double(a - b); };
  for (int line = 0; line < 576; ++line) {
    for (int x = 0; x < 720; ++x) add(lumaSse, p.y[line * p.yPitch + x * p.yStep], r.y(n)[720 * line + x]);
    const uint8_t* ul = r.u(n) + 180 * line;
    const uint8_t* vl = r.v(n) + 180 * line;
    for (int i = 0; i < 360; ++i) {
      const int j = i / 2, k = i % 2 == 0 || j == 179 ? j : j + 1;
      add(chromaSse, p.cb[line * p.cPitch + i * p.cStep], (ul[j] + ul[k] + 1) >> 1);
      add(chromaSse, p.cr[line * p.cPitch + i * p.cStep], (vl[j] + vl[k] + 1) >> 1);
    }
  }
  auto psnr = [](double sse, double count) { return sse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * count / sse); };
  return {psnr(lumaSse, 720.0 * 576), psnr(chromaSse, 720.0 * 576)};
}

}  // namespace omfsrc::testing
