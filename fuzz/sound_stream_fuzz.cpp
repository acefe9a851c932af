// Fuzz target: a sound stream (a WAVE or AIFF/AIFF-C file, as a sound media
// stores it) opened by SoundSource and read over a few ranges: the start, the
// middle, across the end, before the start, in every served form.
//
// Input: the stream itself, held in an exact-size heap copy behind a memory
// ByteSource that aborts on a read outside it.  Every output byte is touched,
// so a sample block written short or past its end shows under ASan.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio/sound_source.h"
#include "touch.h"

namespace {

using omfsrc::io::ByteSource;
using omfsrc::audio::SoundSource;

// A read block holds at most this many samples (frames x channels), so that
// one run stays small whatever the header claims.
constexpr int64_t kMaxFuzzSamples = int64_t{1} << 16;

class MemoryBytes final : public ByteSource {
 public:
  MemoryBytes(const uint8_t* data, size_t size) : bytes_(new uint8_t[size ? size : 1]), size_(size) {
    if (size) std::memcpy(bytes_.get(), data, size);
  }
  uint64_t size() const override { return size_; }
  size_t read(uint64_t offset, void* dst, size_t n) override {
    if (offset >= size_) return 0;
    const size_t take = std::min<uint64_t>(n, size_ - offset);
    std::memcpy(dst, bytes_.get() + offset, take);
    return take;
  }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string why;
  // The descriptor is taken from the input's last bytes when there are any,
  // so disagreeing rates and lengths get checked too.
  omfsrc::audio::SoundDescriptor descriptor;
  if (size >= 3) {
    descriptor.rateNumerator = data[size - 1] * 1000;
    descriptor.rateDenominator = data[size - 2] % 3;
    descriptor.length = data[size - 3] * 100;
  }
  auto source = SoundSource::open(std::make_unique<MemoryBytes>(data, size), descriptor, why);
  if (!source) return 0;
  const auto& f = source->format();
  if (f.channels <= 0) std::abort();  // an opened source always has samples to serve
  const int64_t frames = f.frames;
  const int64_t block = std::max<int64_t>(1, std::min<int64_t>(1024, kMaxFuzzSamples / f.channels));
  const int64_t starts[] = {0, frames / 2, frames - block / 2, -block / 2, frames + 1};
  const size_t samples = static_cast<size_t>(block) * static_cast<size_t>(f.channels);
  const size_t servedBytes = samples * static_cast<size_t>(
      omfsrc::audio::sampleBytes(omfsrc::audio::servedFormat(f.sampleFormat)));
  std::unique_ptr<uint8_t[]> served(new uint8_t[servedBytes]);
  std::unique_ptr<int32_t[]> ints(new int32_t[samples]);
  std::unique_ptr<float[]> floats(new float[samples]);
  volatile uint8_t sink = 0;
  for (int64_t start : starts) {
    source->readServed(start, block, served.get());
    sink = sink ^ omfsrc::fuzz::touch(served.get(), servedBytes);
    // Each kind of sample has one raw form (the other is refused unwritten).
    if (f.sampleFormat == omfsrc::audio::SampleFormat::F32) {
      source->readFloat(start, block, floats.get());
      sink = sink ^ omfsrc::fuzz::touch(reinterpret_cast<const uint8_t*>(floats.get()), samples * 4);
    } else {
      source->readInt(start, block, ints.get());
      sink = sink ^ omfsrc::fuzz::touch(reinterpret_cast<const uint8_t*>(ints.get()), samples * 4);
    }
  }
  return 0;
}
