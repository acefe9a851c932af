// Toolkit costs that bound the plug-in: opening a file with a large TOC, and
// reading one frame through omfsReadDataValue against a plain pread of the
// same bytes (the floor any reader has).  Files are made once, in a temp
// directory, and read from the page cache.
//
//   bench_omftk                     all figures
//   bench_omftk --benchmark_filter=Open
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/omftk/toolkit/omf_toolkit.h"
#include "support/omf_writer.h"

namespace {

namespace fs = std::filesystem;
namespace tw = omfsrc::testing;

constexpr int kObjects = 100000;
constexpr uint32_t kFrameBytes = 144000;  // one DV25 625/50 frame
constexpr int kFrames = 50;

// Creates the directory once per process, on the first call, and returns the same path afterwards;
// the process id in the name keeps two runs at once from writing into each other's files.
fs::path benchDir() {
  static const fs::path d = [] {
    fs::path p = fs::temp_directory_path() / ("omftk_bench_" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p;
  }();
  return d;
}

// Builds a format-2 container by hand: the test writer is built for variety,
// not for 100,000 objects.  Entries never cross a 1 KiB TOC block; a block
// that cannot take the next entry ends with code 24 and 0xFF filler.
class Toc2 {
 public:
  // An entry takes one code byte, four little-endian bytes per word and four immediate bytes when
  // given. For example, at offset 1020 of a block a 13-byte entry (three words) would overrun, so
  // byte 1020 gets 24, bytes 1021 to 1023 get 0xFF, and the entry starts at 1024.
  void entry(uint8_t code, std::initializer_list<uint32_t> words, const uint8_t* immediate = nullptr) {
    size_t size = 1 + 4 * words.size() + (immediate ? 4 : 0);
    if (bytes_.size() % 1024 + size > 1024) {
      bytes_.push_back(24);
      while (bytes_.size() % 1024) bytes_.push_back(0xFF);
    }
    bytes_.push_back(code);
    for (uint32_t w : words) put32(w);
    if (immediate) bytes_.insert(bytes_.end(), immediate, immediate + 4);
  }
  // Little-endian: 0x10000 is written as 00 00 01 00.
  void put32(uint32_t w) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(w >> (8 * i)));
  }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// 100,000 objects shaped like toolkit-written components: a class tag and an
// integer held in the TOC, and a name string in the heap.
const fs::path& manyObjectsFile() {
  static const fs::path path = [] {
    std::vector<uint8_t> heap;
    Toc2 toc;
    // Appends the string with a terminating zero and returns its heap offset and its length
    // including that zero; "component 7" gives length 12.
    auto text = [&](const std::string& s) {
      uint32_t at = static_cast<uint32_t>(heap.size());
      heap.insert(heap.end(), s.begin(), s.end());
      heap.push_back(0);
      return std::pair<uint32_t, uint32_t>{at, static_cast<uint32_t>(s.size() + 1)};
    };
    const std::vector<std::string> props = {"OMFI:OOBJ:ObjClass", "OMFI:HEAD:Version", "OMFI:HEAD:ByteOrder",
                                            "OMFI:CPNT:Length", "OMFI:CPNT:Name"};
    const std::vector<std::string> types = {"omfi:ClassID", "omfi:VersionType", "omfi:Int16", "omfi:Int32",
                                            "omfi:String"};
    const uint8_t head[4] = {'H', 'E', 'A', 'D'}, version[4] = {2, 0, 0, 0}, order[4] = {'I', 'I', 0, 0},
                  cpnt[4] = {'C', 'P', 'N', 'T'};
    // Base ids for the property names, the type names and the objects. A property or type id is
    // its base plus its index in props or types, so p0 + 3 with t0 + 3 pairs "OMFI:CPNT:Length"
    // with "omfi:Int32". o0 lies above t0 + 4, so object ids never reuse a property or type id.
    const uint32_t p0 = 0x10000, t0 = 0x10010, o0 = 0x10100;
    toc.entry(1, {1, p0, t0});
    toc.entry(13, {}, head);
    toc.entry(2, {p0 + 1, t0 + 1});
    toc.entry(11, {}, version);
    toc.entry(2, {p0 + 2, t0 + 2});
    toc.entry(11, {}, order);
    for (size_t i = 0; i < props.size(); ++i) {
      auto [at, len] = text(props[i]);
      toc.entry(1, {p0 + uint32_t(i), 24, 21});
      toc.entry(5, {at, len});
    }
    for (size_t i = 0; i < types.size(); ++i) {
      auto [at, len] = text(types[i]);
      toc.entry(1, {t0 + uint32_t(i), 23, 21});
      toc.entry(5, {at, len});
    }
    for (uint32_t i = 0; i < kObjects; ++i) {
      auto [at, len] = text("component " + std::to_string(i));
      // The component's integer, i, held as four little-endian immediate bytes.
      uint8_t n[4] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16), uint8_t(i >> 24)};
      toc.entry(1, {o0 + i, p0, t0});
      toc.entry(13, {}, cpnt);
      toc.entry(2, {p0 + 3, t0 + 3});
      toc.entry(13, {}, n);
      toc.entry(2, {p0 + 4, t0 + 4});
      toc.entry(5, {at, len});
    }
    // The heap goes first, at file offset 0, so every heap offset recorded in the TOC is also a
    // file offset.
    std::vector<uint8_t> file = heap;
    // Offsets and sizes are stored in 32 bits, so the whole file has to stay below 4 GiB.
    const uint32_t tocOffset = static_cast<uint32_t>(file.size());
    file.insert(file.end(), toc.bytes().begin(), toc.bytes().end());
    const uint32_t tocSize = static_cast<uint32_t>(toc.bytes().size());
    const uint8_t label[16] = {0xA4, 0x43, 0x4D, 0xA5, 0x48, 0x64, 0x72, 0xD7, 1, 1, 1, 0, 2, 0, 0, 0};
    // The 16-byte label follows the TOC, and the TOC's offset and size follow as two little-endian
    // words, closing the file.
    file.insert(file.end(), label, label + 16);
    for (uint32_t w : {tocOffset, tocSize})
      for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(w >> (8 * i)));
    fs::path p = benchDir() / "many_objects.omf";
    std::FILE* out = std::fopen(p.c_str(), "wb");
    std::fwrite(file.data(), 1, file.size(), out);
    std::fclose(out);
    return p;
  }();
  return path;
}

struct FrameFile {
  fs::path path;
  uint64_t dataOffset = 0;
};

const FrameFile& framesFile() {
  static const FrameFile f = [] {
    tw::VideoWrapOptions o;
    o.codec = "DV/C";
    // Generated frame data of 50 × 144,000 = 7,200,000 bytes, where the byte at offset k is (k ×
    // 13) mod 256.
    o.data = tw::DataSource::generated(uint64_t{kFrameBytes} * kFrames, [](uint64_t off, uint8_t* dst, size_t n) {
      for (size_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>((off + i) * 13);
    });
    FrameFile r;
    r.path = benchDir() / "frames.omf";
    // The writer reports where the frame bytes begin in the file. BM_FramePread adds this offset
    // so that it reads exactly the bytes omfsReadDataValue returns.
    r.dataOffset = tw::writeVideoOmf(r.path, o).media.at(0).dataOffset;
    return r;
  }();
  return f;
}

struct Session {
  omfSessionHdl_t s = nullptr;
  // The session is begun first and then passed to omfmInit. The destructor ends it, after every
  // file opened in it has been closed in the benchmark bodies.
  Session() {
    omfsBeginSession(nullptr, &s);
    omfmInit(s);
  }
  ~Session() { omfsEndSession(s); }
};

void BM_Open100kObjects(benchmark::State& state) {
  const fs::path& p = manyObjectsFile();
  Session session;
  // Each iteration times a full open and close, so the figure covers reading the 100,000-object
  // TOC every time.
  for (auto _ : state) {
    omfHdl_t f = nullptr;
    if (omfsOpenFile(p.c_str(), session.s, &f) != OM_ERR_NONE) {
      state.SkipWithError("open failed");
      break;
    }
    omfsCloseFile(f);
  }
  // Reported in decimal megabytes, giving the file's size next to the time.
  state.counters["file_MB"] = double(fs::file_size(p)) / 1e6;
}
BENCHMARK(BM_Open100kObjects)->Unit(benchmark::kMillisecond);

void BM_FrameReadDataValue(benchmark::State& state) {
  const FrameFile& ff = framesFile();
  Session session;
  omfHdl_t f = nullptr;
  // The file, head object, data object and datakind are looked up once, before the loop, so the
  // timed part is the data read alone.
  omfsOpenFile(ff.path.c_str(), session.s, &f);
  omfObject_t head = nullptr, data = nullptr;
  omfsGetHeadObject(f, &head);
  omfsGetNthObjRefArray(f, head, OMHEADMediaData, &data, 1);
  omfDDefObj_t picture = nullptr;
  omfErr_t st;
  omfiDatakindLookup(f, "omfi:data:Picture", &picture, &st);
  std::vector<uint8_t> buf(kFrameBytes + 1);
  int frame = 0;
  // The frame number wraps at kFrames, so positions run over 0 to 49 × 144,000 and every read lies
  // within the stored data.
  for (auto _ : state) {
    omfUInt32 got = 0;
    omfErr_t e = omfsReadDataValue(f, data, OMIDATImageData, picture, buf.data(),
                                   omfPosition_t(frame) * kFrameBytes, kFrameBytes, &got);
    if (e != OM_ERR_NONE || got != kFrameBytes) {
      state.SkipWithError("read failed");
      break;
    }
    // Stops the compiler from treating the buffer contents as unused.
    benchmark::DoNotOptimize(buf.data());
    frame = (frame + 1) % kFrames;
  }
  // Lets the library print throughput alongside the time per read.
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrameBytes);
  omfsCloseFile(f);
}
BENCHMARK(BM_FrameReadDataValue)->Unit(benchmark::kMicrosecond);

void BM_FramePread(benchmark::State& state) {
  const FrameFile& ff = framesFile();
  int fd = ::open(ff.path.c_str(), O_RDONLY);
  std::vector<uint8_t> buf(kFrameBytes + 1);
  int frame = 0;
  for (auto _ : state) {
    // pread takes an absolute file offset and leaves the descriptor's position untouched, so no
    // seek is timed.
    ssize_t got = ::pread(fd, buf.data(), kFrameBytes, off_t(ff.dataOffset + uint64_t(frame) * kFrameBytes));
    if (got != kFrameBytes) {
      state.SkipWithError("pread failed");
      break;
    }
    benchmark::DoNotOptimize(buf.data());
    frame = (frame + 1) % kFrames;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrameBytes);
  ::close(fd);
}
BENCHMARK(BM_FramePread)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
