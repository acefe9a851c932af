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

namespace omfsrc::dv::testing {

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
  bool pal = true;
  std::vector<std::uint8_t> dif;     // frames back to back
  std::vector<std::uint8_t> planes;  // ffmpeg's decode: Y, U, V planes per frame
  std::size_t frameBytes() const { return pal ? 144000 : 120000; }
  int frames() const { return static_cast<int>(dif.size() / frameBytes()); }
  int height() const { return pal ? 576 : 480; }
  int chromaWidth() const { return pal ? 360 : 180; }
  int chromaHeight() const { return pal ? 288 : 480; }
  std::size_t planesBytes() const {
    return 720u * height() + 2u * chromaWidth() * chromaHeight();
  }
  const std::uint8_t* frame(int n) const { return dif.data() + frameBytes() * n; }
  const std::uint8_t* y(int n) const { return planes.data() + planesBytes() * n; }
  const std::uint8_t* u(int n) const { return y(n) + 720u * height(); }
  const std::uint8_t* v(int n) const { return u(n) + static_cast<std::size_t>(chromaWidth()) * chromaHeight(); }
};

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "omfsrc_dv_XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// ffmpeg's decode of a DIF file into its native planar format.
inline std::vector<std::uint8_t> ffmpegPlanes(const std::filesystem::path& dif, bool pal,
                                              const std::filesystem::path& dir) {
  const std::filesystem::path out = dir / (dif.stem().string() + ".yuv");
  run("ffmpeg -nostdin -v error -y -f dv -i '" + dif.string() + "' -f rawvideo -pix_fmt " +
      (pal ? "yuv420p" : "yuv411p") + " '" + out.string() + "'");
  return readFile(out);
}

inline DvStream loadStream(const std::string& name, const std::filesystem::path& dif, bool pal,
                           const std::filesystem::path& dir) {
  DvStream s;
  s.name = name;
  s.pal = pal;
  s.dif = readFile(dif);
  s.planes = ffmpegPlanes(dif, pal, dir);
  return s;
}

// The two fixtures plus two ffmpeg-made streams of 100 frames: PAL 4:2:0
// with fast motion and temporal noise, interlaced DCT allowed (so that many
// blocks take 2-4-8 mode), and NTSC 4:1:1 from a moving fractal zoom.
inline const std::vector<DvStream>& dvStreams() {
  static TempDir dir;
  static const std::vector<DvStream> streams = [] {
    const std::filesystem::path fixtures = OMFSRC_FIXTURES_DIR;
    const std::filesystem::path d = dir.path();
    std::vector<DvStream> out;
    out.push_back(loadStream("fixture_pal", fixtures / "media/dv25_pal_720x576.dif", true, d));
    out.push_back(loadStream("fixture_ntsc", fixtures / "media/dv25_ntsc_720x480.dif", false, d));
    const std::string pal = (d / "motion_pal.dif").string();
    run("ffmpeg -nostdin -v error -y -f lavfi -i "
        "\"testsrc2=size=720x576:rate=50,scroll=h=0.013:v=0.007,noise=alls=24:allf=t,"
        "interlace=scan=tff\" -frames:v 100 -flags +ildct -c:v dvvideo -pix_fmt yuv420p -f dv '" +
        pal + "'");
    out.push_back(loadStream("motion_pal", pal, true, d));
    const std::string ntsc = (d / "zoom_ntsc.dif").string();
    run("ffmpeg -nostdin -v error -y -f lavfi -i "
        "\"mandelbrot=size=720x480:rate=60000/1001:maxiter=256,noise=alls=12:allf=t,interlace=scan=bff\" "
        "-frames:v 100 -flags +ildct -c:v dvvideo -pix_fmt yuv411p -f dv '" + ntsc + "'");
    out.push_back(loadStream("zoom_ntsc", ntsc, false, d));
    return out;
  }();
  return streams;
}

}  // namespace omfsrc::dv::testing
