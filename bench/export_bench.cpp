// Export speed in copy mode: a long DV PAL file and a long IMX file written to
// Matroska with their essence copied (exportMedia), against decoding the same
// frames through their frame source (readFrame, the work `omfsrc frames`
// does before writing) and against a plain copy of the OMF file's bytes
// (read and write, what any copy costs).  Wall-clock time, files in the page
// cache, best of alternating rounds in one run; prints the ratios.
// Goals: export >= 5x faster than decoding, and within 2x of a plain copy.
// Then the DV file exported losslessly (decoded and encoded to FFV1) with one
// decoding thread and with two: the ratio shows what the second thread buys
// (no goal; the encoder runs on the writing thread either way).
//
//   bench_export [frames] [rounds]      (defaults 300 and 3)
//
// The streams are made with ffmpeg and wrapped with our test writer into
// $TMPDIR/omfsrc_export_bench on first use.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "export/media_exporter.h"
#include "media/served_clip.h"
#include "support/omf_writer.h"

namespace {

namespace fs = std::filesystem;
using omfsrc::exporting::Container;

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void runOrExit(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

fs::path makeDv(const fs::path& dir, int frames) {
  const fs::path stream = dir / ("dv_" + std::to_string(frames) + ".dif");
  const fs::path omf = dir / ("dv_" + std::to_string(frames) + ".omf");
  if (!fs::exists(stream))
    runOrExit("ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
              "\"testsrc2=s=720x576:r=25,noise=alls=12:allf=t+u\" -frames:v " + std::to_string(frames) +
              " -pix_fmt yuv420p -c:v dvvideo -f dv '" + stream.string() + "'");
  if (!fs::exists(omf)) {
    omfsrc::testing::VideoWrapOptions o;
    o.codec = "DV/C";
    o.height = 576;
    o.data = omfsrc::testing::DataSource::file(stream);
    omfsrc::testing::writeVideoOmf(omf, o);
  }
  return omf;
}

// The reference IMX recipe (as bench_mpeg2): 720x608 4:2:2 intra, 250,000 bytes a frame.
fs::path makeImx(const fs::path& dir, int frames) {
  const fs::path stream = dir / ("imx_" + std::to_string(frames) + ".m2v");
  const fs::path omf = dir / ("imx_" + std::to_string(frames) + ".omf");
  if (!fs::exists(stream))
    runOrExit("ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
              "\"testsrc2=s=720x576:r=25,noise=alls=12:allf=t+u\" -frames:v " + std::to_string(frames) +
              " -vf \"pad=720:608:0:32:black,setfield=tff,format=yuv422p\" -aspect 4:3 -c:v mpeg2video "
              "-g 1 -bf 0 -profile:v 0 -level:v 5 -flags +ildct+ilme -top 1 -intra_vlc 1 "
              "-non_linear_quant 1 -dc 10 -qmin 1 -qmax 12 -b:v 50M -minrate 50M -maxrate 50M "
              "-bufsize 2000000 -rc_init_occupancy 2000000 -f mpeg2video '" + stream.string() + "'");
  if (!fs::exists(omf)) {
    omfsrc::testing::VideoWrapOptions o;
    o.codec = "MPG2";
    o.height = 304;
    o.layout = 2;
    o.data = omfsrc::testing::DataSource::file(stream);
    o.frameSize = 250000;
    omfsrc::testing::MediaSpec imx = omfsrc::testing::videoMedia(o);
    imx.descriptor.DisplayHeight = 288;
    imx.descriptor.DisplayYOffset = 16;
    omfsrc::testing::OmfFileSpec fileSpec;
    fileSpec.media.push_back(imx);
    omfsrc::testing::writeOmf(omf, fileSpec);
  }
  return omf;
}

struct Served {
  omfsrc::ServedClip clip;
  omfsrc::FrameSource* source = nullptr;
  explicit Served(const fs::path& omf) {
    std::string why;
    if (clip.serve(omf.string(), {}, why) != omfsrc::ServeResult::Served) {
      std::fprintf(stderr, "%s: %s\n", omf.c_str(), why.c_str());
      std::exit(1);
    }
    source = clip.servedSource();
  }
};

double exportCopy(const fs::path& omf, const fs::path& out) {
  Served s(omf);
  omfsrc::exporting::ExportRequest request;
  request.outputPath = out.string();
  request.container = Container::Matroska;
  request.descriptor = s.clip.selection().media.descriptor;
  request.codecKind = s.clip.selection().media.codecKind;
  request.video = omfsrc::exporting::describeVideo(request.descriptor, request.codecKind, -1);
  omfsrc::exporting::ExportSummary summary;
  std::string why;
  const double t0 = now();
  if (!omfsrc::exporting::exportMedia(*s.source, request, {}, {}, summary, why) || !summary.copied) {
    std::fprintf(stderr, "export failed: %s\n", why.c_str());
    std::exit(1);
  }
  return now() - t0;
}

double exportLossless(const fs::path& omf, const fs::path& out, int threads) {
  Served s(omf);
  omfsrc::exporting::ExportRequest request;
  request.outputPath = out.string();
  request.container = Container::Matroska;
  request.videoMode = omfsrc::exporting::VideoMode::Lossless;
  request.descriptor = s.clip.selection().media.descriptor;
  request.codecKind = s.clip.selection().media.codecKind;
  request.video = omfsrc::exporting::describeVideo(request.descriptor, request.codecKind, -1);
  request.threads = threads;
  request.openCopy = [&omf](std::string& why) {
    auto copy = std::make_unique<omfsrc::ServedClip>();
    if (copy->serve(omf.string(), {}, why) != omfsrc::ServeResult::Served) return std::unique_ptr<omfsrc::ServedClip>();
    return copy;
  };
  omfsrc::exporting::ExportSummary summary;
  std::string why;
  // The copies' openings count: they are part of what the threads cost.
  const double t0 = now();
  if (!omfsrc::exporting::exportMedia(*s.source, request, {}, {}, summary, why) || summary.copied) {
    std::fprintf(stderr, "lossless export failed: %s\n", why.c_str());
    std::exit(1);
  }
  return now() - t0;
}

double decodeAll(const fs::path& omf) {
  Served s(omf);
  std::vector<uint8_t> picture(std::max<size_t>(s.source->pictureByteSize(),
                                                size_t{2} * s.source->format().width * s.source->format().height));
  const double t0 = now();
  for (int64_t n = 0; n < s.source->frameCount(); ++n)
    if (!s.source->readFrame(static_cast<uint32_t>(n), picture.data(), picture.size())) {
      std::fprintf(stderr, "decode failed: %s\n", s.source->error());
      std::exit(1);
    }
  return now() - t0;
}

double plainCopy(const fs::path& from, const fs::path& to) {
  const double t0 = now();
  std::FILE* in = std::fopen(from.c_str(), "rb");
  std::FILE* out = std::fopen(to.c_str(), "wb");
  if (!in || !out) std::exit(1);
  std::vector<char> buffer(1 << 20);
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) std::fwrite(buffer.data(), 1, n, out);
  std::fclose(in);
  std::fclose(out);
  return now() - t0;
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 300;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  omfsrc::exporting::showOnlyLibavErrors();
  const fs::path dir = fs::temp_directory_path() / "omfsrc_export_bench";
  fs::create_directories(dir);
  struct Media {
    const char* name;
    fs::path omf;
  } media[] = {{"DV PAL", makeDv(dir, frames)}, {"IMX 50", makeImx(dir, frames)}};
  std::printf("%d frames, best of %d rounds (wall clock, files in the page cache)\n", frames, rounds);
  for (const Media& m : media) {
    const fs::path out = dir / "out.mkv", copy = dir / "copy.bin";
    plainCopy(m.omf, copy);  // warm the page cache
    double exportTime = 1e30, decodeTime = 1e30, copyTime = 1e30;
    for (int r = 0; r < rounds; ++r) {
      exportTime = std::min(exportTime, exportCopy(m.omf, out));
      decodeTime = std::min(decodeTime, decodeAll(m.omf));
      copyTime = std::min(copyTime, plainCopy(m.omf, copy));
    }
    const double mb = double(fs::file_size(m.omf)) / 1e6;
    std::printf("%-7s %6.1f MB  export copy %7.3f s  decode %7.3f s  plain copy %7.3f s\n", m.name, mb,
                exportTime, decodeTime, copyTime);
    std::printf("        decode / export = %.1fx (goal >= 5x)   export / plain copy = %.2fx (goal <= 2x)\n",
                decodeTime / exportTime, exportTime / copyTime);
    fs::remove(out);
    fs::remove(copy);
  }
  {
    const fs::path out = dir / "out.mkv";
    double one = 1e30, two = 1e30;
    for (int r = 0; r < rounds; ++r) {
      one = std::min(one, exportLossless(media[0].omf, out, 1));
      two = std::min(two, exportLossless(media[0].omf, out, 2));
    }
    std::printf("DV PAL  export lossless: 1 thread %7.3f s  2 threads %7.3f s  1 / 2 = %.2fx\n", one,
                two, one / two);
    fs::remove(out);
  }
  return 0;
}
