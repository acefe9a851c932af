// Uncompressed CDCI 4:4:4 (8 and 10 bits) and RGBA frames through the frame
// source (the toolkit read and the unpacking into the native picture) against
// a plain copy of the same bytes: a pread of the frame's bytes into a buffer
// and a memcpy of them into a picture.  1920x1080 files are written with the
// test-side writer at start.  Prints each kind's rates and their ratio in one
// run (goal: the source at 0.9x the plain copy or better).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "media/served_clip.h"
#include "support/omf_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace omfsrc;

constexpr int32_t kWidth = 1920, kHeight = 1080, kFrames = 4;

struct Kind {
  const char* name;
  bool rgb;
  int32_t componentBits;  // CDCI only
  uint32_t bytesPerPixel;
  const char* pixelLayout;  // RGBA only: storage order
};
const Kind kKinds[] = {
    {"Cdci444_8bit", false, 8, 3, ""},
    {"Cdci444_10bit", false, 10, 4, ""},
    {"Rgba", true, 8, 4, "RGBA"},
    {"Rgba_as_ARGB", true, 8, 4, "ARGB"},  // stored out of the served order: a byte shuffle
};

struct Written {
  std::string path;
  uint64_t dataOffset = 0;  // file position of frame 0
  uint64_t frameStride = 0;
  uint64_t frameBytes = 0;  // pixel bytes of a frame
};

fs::path scratch() {
  static const fs::path dir = [] {
    char pattern[] = "/tmp/omfsrc_raw_bench_XXXXXX";
    return fs::path(mkdtemp(pattern));
  }();
  return dir;
}

const Written& written(const Kind& k) {
  static std::map<std::string, Written> files;
  auto it = files.find(k.name);
  if (it != files.end()) return it->second;
  Written w;
  w.frameBytes = uint64_t{kWidth} * kHeight * k.bytesPerPixel;
  const uint64_t fill = k.rgb ? 0 : 4;
  w.frameStride = w.frameBytes + fill;
  testing::MediaSpec m;
  testing::CdciDescriptor& d = m.descriptor;
  d.StoredWidth = kWidth;
  d.StoredHeight = kHeight;
  d.FrameLayout = 0;
  d.Length = kFrames;
  d.SampleRate = testing::Rational{25, 1};
  d.ImageAlignmentFactor = 1;
  if (k.rgb) {
    d.descriptorClass = "RGBA";
    d.PixelLayout = k.pixelLayout;
    d.PixelStructure = std::vector<uint8_t>{8, 8, 8, 8};
  } else {
    d.Compression = "AUNC";
    d.ComponentWidth = k.componentBits;
    d.HorizontalSubsampling = 1;
    d.PaddingBits = int16_t(k.bytesPerPixel * 8 - 3 * uint32_t(k.componentBits));
    d.ClientFillStart = 0;
    d.ClientFillEnd = int32_t(fill);
  }
  m.data = testing::DataSource::generated(w.frameStride * kFrames, [](uint64_t at, uint8_t* dst, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = uint8_t((at + i) * 2654435761u >> 13);
  });
  testing::OmfFileSpec fileSpec;
  fileSpec.media = {m};
  w.path = (scratch() / (std::string(k.name) + ".omf")).string();
  const testing::WrittenOmf out = testing::writeOmf(w.path, fileSpec);
  w.dataOffset = out.media[0].dataOffset;
  return files.emplace(k.name, w).first->second;
}

void BM_PlainCopy(benchmark::State& state, const Kind* k) {
  const Written& w = written(*k);
  const int fd = open(w.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    state.SkipWithError("cannot open the file");
    return;
  }
  std::vector<uint8_t> stored(w.frameBytes), picture(w.frameBytes);
  uint32_t n = 0;
  for (auto _ : state) {
    if (pread(fd, stored.data(), w.frameBytes, off_t(w.dataOffset + n * w.frameStride)) !=
        ssize_t(w.frameBytes)) {
      state.SkipWithError("short read");
      break;
    }
    std::memcpy(picture.data(), stored.data(), w.frameBytes);
    benchmark::DoNotOptimize(picture.data());
    benchmark::ClobberMemory();
    n = (n + 1) % kFrames;
  }
  close(fd);
  state.SetItemsProcessed(state.iterations());
}

void BM_FrameSource(benchmark::State& state, const Kind* k) {
  const Written& w = written(*k);
  ServedClip clip;
  std::string why;
  if (clip.serve(w.path, ServeRequest{}, why) != ServeResult::Served) {
    state.SkipWithError(why.c_str());
    return;
  }
  FrameSource& source = *clip.servedSource();
  std::vector<uint8_t> picture(source.pictureByteSize());
  uint32_t n = 0;
  for (auto _ : state) {
    if (!source.readFrame(n, picture.data(), picture.size())) {
      state.SkipWithError(source.error());
      break;
    }
    benchmark::DoNotOptimize(picture.data());
    benchmark::ClobberMemory();
    n = (n + 1) % kFrames;
  }
  state.SetItemsProcessed(state.iterations());
}

// Keeps each benchmark's frames per second so the ratios can be printed.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> rates;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("items_per_second");
      if (it == run.counters.end()) continue;
      const std::string name = run.benchmark_name();
      rates[name.substr(0, name.find("/min_time"))] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  for (const Kind& k : kKinds) {
    benchmark::RegisterBenchmark((std::string("BM_PlainCopy/") + k.name).c_str(), BM_PlainCopy, &k)
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(1.0);
    benchmark::RegisterBenchmark((std::string("BM_FrameSource/") + k.name).c_str(), BM_FrameSource, &k)
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(1.0);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  for (const Kind& k : kKinds) {
    const double plain = reporter.rates[std::string("BM_PlainCopy/") + k.name];
    const double source = reporter.rates[std::string("BM_FrameSource/") + k.name];
    if (plain > 0 && source > 0)
      std::printf("%-14s plain copy: %6.1f frames/s; frame source: %6.1f frames/s; ratio %.2fx (goal >= 0.90x)\n",
                  k.name, plain, source, source / plain);
  }
  benchmark::Shutdown();
  fs::remove_all(scratch());
  return 0;
}
