// Test media for the DV decoder: the reference-writer fixtures and longer
// streams made by ffmpeg at test time (once per test binary, in a temp dir),
// with ffmpeg's own decode of each for comparison.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "dv/dv_decoder.h"
#include "support/temp_dir.h"

namespace omfsrc::dv::testing {

using omfsrc::test::TempDir;

inline std::vector<std::uint8_t> readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

struct DvStream {
  std::string name;
  DvSystem system = DvSystem::Dv625_420;
  std::vector<std::uint8_t> dif;     // frames back to back
  std::vector<std::uint8_t> planes;  // ffmpeg's decode: Y, U, V planes per frame
  bool colour420() const { return system == DvSystem::Dv625_420; }
  std::size_t frameBytes() const { return frameBytesOf(system); }
  int frames() const { return static_cast<int>(dif.size() / frameBytes()); }
  int height() const { return heightOf(system); }
  int sequences() const { return height() / 48; }
  int chromaWidth() const { return colour420() ? 360 : 180; }
  int chromaHeight() const { return colour420() ? height() / 2 : height(); }
  std::size_t planesBytes() const {
    return 720u * height() + 2u * chromaWidth() * chromaHeight();
  }
  const std::uint8_t* frame(int n) const { return dif.data() + frameBytes() * n; }
  const std::uint8_t* y(int n) const { return planes.data() + planesBytes() * n; }
  const std::uint8_t* u(int n) const { return y(n) + 720u * height(); }
  const std::uint8_t* v(int n) const { return u(n) + static_cast<std::size_t>(chromaWidth()) * chromaHeight(); }
};

// ffmpeg's decode of a DIF file into its native planar format.
inline std::vector<std::uint8_t> ffmpegPlanes(const std::filesystem::path& dif, DvSystem system,
                                              const std::filesystem::path& dir) {
  const std::filesystem::path out = dir / (dif.stem().string() + ".yuv");
  run("ffmpeg -nostdin -v error -y -f dv -i '" + dif.string() + "' -f rawvideo -pix_fmt " +
      (system == DvSystem::Dv625_420 ? "yuv420p" : "yuv411p") + " '" + out.string() + "'");
  return readFile(out);
}

inline DvStream loadStream(const std::string& name, const std::filesystem::path& dif, DvSystem system,
                           const std::filesystem::path& dir) {
  DvStream s;
  s.name = name;
  s.system = system;
  s.dif = readFile(dif);
  s.planes = ffmpegPlanes(dif, system, dir);
  return s;
}

// The two fixtures plus three ffmpeg-made streams: PAL 4:2:0 with fast motion
// and temporal noise, interlaced DCT allowed (so that many blocks take 2-4-8
// mode), NTSC 4:1:1 from a moving fractal zoom, and PAL 4:1:1 (ffmpeg writes
// 720x576 yuv411p as DVCPRO25, APT 1) from a moving colour test picture, whose
// colour bars and gradients show any misplaced macroblock or colour block.
inline const std::vector<DvStream>& dvStreams() {
  static TempDir dir("omfsrc_dv");
  static const std::vector<DvStream> streams = [] {
    const std::filesystem::path fixtures = OMFSRC_FIXTURES_DIR;
    const std::filesystem::path d = dir.path();
    std::vector<DvStream> out;
    out.push_back(loadStream("fixture_pal", fixtures / "media/dv25_pal_720x576.dif", DvSystem::Dv625_420, d));
    out.push_back(loadStream("fixture_ntsc", fixtures / "media/dv25_ntsc_720x480.dif", DvSystem::Dv525_411, d));
    const std::string pal = (d / "motion_pal.dif").string();
    run("ffmpeg -nostdin -v error -y -f lavfi -i "
        "\"testsrc2=size=720x576:rate=50,scroll=h=0.013:v=0.007,noise=alls=24:allf=t,"
        "interlace=scan=tff\" -frames:v 100 -flags +ildct -c:v dvvideo -pix_fmt yuv420p -f dv '" +
        pal + "'");
    out.push_back(loadStream("motion_pal", pal, DvSystem::Dv625_420, d));
    const std::string ntsc = (d / "zoom_ntsc.dif").string();
    run("ffmpeg -nostdin -v error -y -f lavfi -i "
        "\"mandelbrot=size=720x480:rate=60000/1001:maxiter=256,noise=alls=12:allf=t,interlace=scan=bff\" "
        "-frames:v 100 -flags +ildct -c:v dvvideo -pix_fmt yuv411p -f dv '" + ntsc + "'");
    out.push_back(loadStream("zoom_ntsc", ntsc, DvSystem::Dv525_411, d));
    const std::string dvcpro = (d / "motion_pal411.dif").string();
    run("ffmpeg -nostdin -v error -y -f lavfi -i "
        "\"testsrc2=size=720x576:rate=50,scroll=h=0.011:v=0.009,noise=alls=16:allf=t,"
        "interlace=scan=tff\" -frames:v 50 -flags +ildct -c:v dvvideo -pix_fmt yuv411p -f dv '" +
        dvcpro + "'");
    out.push_back(loadStream("motion_pal411", dvcpro, DvSystem::Dv625_411, d));
    return out;
  }();
  return streams;
}

}  // namespace omfsrc::dv::testing
