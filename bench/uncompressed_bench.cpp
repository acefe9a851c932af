// Uncompressed frames served through the OMFInput plug-in (loaded by the
// stand-in host, as a frameserver would) against the floor for the same work:
// a plain pread of the frame's bytes plus the byte swap into a picture.
// Prints both rates and their ratio (goal: the plug-in at 0.95x or better).
//
// The plug-in is found through OMFSRC_PLUGIN or in the build tree next to this
// program (../src/host/omfsrc_avs.so).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "frames/uncompressed_frame.h"
#include "platform/host/mini_host.h"

namespace {

// The fixture's layout (from its README): image data at file offset 1090,
// frames of 720x486 4:2:2 followed by a 4-byte fill.
struct Media {
  const char* file;
  uint64_t dataOffset;
  uint32_t width, height, frames;
};
constexpr Media kNtsc{"omf2_aunc_ntsc_full.omf", 1090, 720, 486, 2};

std::string fixturePath(const Media& m) {
  return std::string(OMFSRC_FIXTURES_DIR) + "/omf/" + m.file;
}

std::string pluginPath() {
  if (const char* env = std::getenv("OMFSRC_PLUGIN")) return env;
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "omfsrc_avs.so";
  exe[n] = 0;
  std::string dir(exe);
  dir.resize(dir.rfind('/'));
  return dir + "/../src/host/omfsrc_avs.so";
}

void BM_PlainReadAndSwap(benchmark::State& state) {
  const Media& m = kNtsc;
  const int fd = open(fixturePath(m).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    state.SkipWithError("cannot open the fixture");
    return;
  }
  const size_t line = 2 * size_t{m.width};
  const size_t frameBytes = line * m.height + 4;
  std::vector<uint8_t> stored(frameBytes), picture(line * m.height);
  uint32_t n = 0;
  for (auto _ : state) {
    if (pread(fd, stored.data(), frameBytes, off_t(m.dataOffset + n * frameBytes)) !=
        ssize_t(frameBytes)) {
      state.SkipWithError("short read");
      break;
    }
    for (size_t r = 0; r < m.height; ++r)
      omfsrc::convertUncompressedLine(stored.data() + r * line, picture.data() + r * line, line);
    benchmark::DoNotOptimize(picture.data());
    benchmark::ClobberMemory();
    n = (n + 1) % m.frames;
  }
  close(fd);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t(frameBytes));
}

void BM_PluginFrames(benchmark::State& state) {
  const Media& m = kNtsc;
  frameserver::MiniHost host;
  frameserver::PClip clip;
  try {
    host.loadPlugin(pluginPath());
    clip = host.invoke("OMFInput", {fixturePath(m).c_str()}).AsClip();
  } catch (const AvisynthError& e) {
    state.SkipWithError(e.msg);
    return;
  }
  uint32_t n = 0;
  for (auto _ : state) {
    frameserver::PVideoFrame frame = host.getFrame(clip, int(n));
    benchmark::DoNotOptimize(frame->GetReadPtr());
    n = (n + 1) % m.frames;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t(2 * m.width * m.height + 4));
}

BENCHMARK(BM_PlainReadAndSwap)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_PluginFrames)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// Keeps each benchmark's frames per second so the ratio can be printed.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> rates;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("items_per_second");
      if (it == run.counters.end()) continue;
      const std::string name = run.benchmark_name();
      rates[name.substr(0, name.find('/'))] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double plain = reporter.rates["BM_PlainReadAndSwap"];
  const double plugin = reporter.rates["BM_PluginFrames"];
  if (plain > 0 && plugin > 0)
    std::printf("\nplain read + swap: %.0f frames/s; plug-in: %.0f frames/s; ratio %.2fx (goal >= 0.95x)\n",
                plain, plugin, plugin / plain);
  benchmark::Shutdown();
  return 0;
}
