// SoundSource: the samples of one sound media.  The stream (a whole WAVE or
// AIFF/AIFF-C file, as OMF stores sound) is read in place through a
// ByteSource: its chunks are walked and bounded first (stream_layout.h), then
// libsndfile parses the header and reads the samples on request through its
// virtual I/O, so a media is never loaded whole.
//
// Not thread-safe: one reader at a time, like the toolkit file behind a
// MediaValue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/io/byte_source.h"
#include "audio/stream_layout.h"

namespace omfsrc::audio {

// How one sample is coded in the stream.
enum class SampleFormat { U8, S8, S16, S24, S32, F32 };

// "u8", "s8", "s16", "s24", "s32", "f32".
const char* sampleFormatName(SampleFormat format);
// Bytes of one sample as served (S24: three).
int sampleBytes(SampleFormat format);
// The format samples are served in: the stream's own, except 8-bit signed,
// which is served as 8-bit unsigned (frameservers know only unsigned 8-bit
// samples; adding 128 loses nothing).
SampleFormat servedFormat(SampleFormat format);

struct SoundFormat {
  StreamKind kind = StreamKind::Wave;
  int sampleRate = 0;
  int channels = 0;
  SampleFormat sampleFormat = SampleFormat::S16;
  int64_t frames = 0;  // sample frames (one sample per channel)

  double seconds() const { return sampleRate > 0 ? double(frames) / sampleRate : 0.0; }
};

// What the media's descriptor says, to check the stream's header against.
// 0 means the descriptor does not say (the header is taken as it is).
struct SoundDescriptor {
  int32_t rateNumerator = 0;
  int32_t rateDenominator = 0;
  int64_t length = 0;  // sample frames
};

class SoundSource {
 public:
  ~SoundSource();
  SoundSource(const SoundSource&) = delete;
  SoundSource& operator=(const SoundSource&) = delete;

  // Opens the stream in `bytes`.  Null with the reason in `why` when it is
  // not a WAVE or AIFF stream, a chunk is truncated or runs past the data,
  // or its samples are coded in a way that is not served (a compressed
  // AIFF-C kind, a WAVE format tag other than PCM or float).
  static std::unique_ptr<SoundSource> open(std::unique_ptr<io::ByteSource> bytes,
                                           const SoundDescriptor& descriptor, std::string& why);

  const SoundFormat& format() const { return format_; }
  // Where the descriptor disagrees with the header (the header's values are
  // served); empty when they agree or the descriptor says nothing.
  const std::string& descriptorNote() const { return note_; }
  // The reason the last read failed.
  const std::string& error() const { return error_; }

  // Sample frames [start, start + count) into `dst`, interleaved, in
  // servedFormat() with the host's byte order (S24 as three bytes, least
  // significant first); frames outside the media are silence.  `dst` holds
  // count x channels x sampleBytes(servedFormat()) bytes.  False when the
  // stream cannot be read (reason in error()); `dst` is then silence where
  // nothing was read.
  bool readServed(int64_t start, int64_t count, void* dst);
  // The same frames as libsndfile's 32-bit integers (each sample shifted to
  // the top bits, losslessly) for the integer formats, or as floats for F32.
  bool readInt(int64_t start, int64_t count, int32_t* dst);
  bool readFloat(int64_t start, int64_t count, float* dst);

  // libsndfile's handle and the read position of its virtual I/O; defined
  // in sound_source.cpp, named here so its I/O callbacks can reach it.
  struct Stream;

 private:
  explicit SoundSource(std::unique_ptr<Stream> stream);
  // Reads frames [start, start + count) of the media (inside it) through
  // libsndfile into `dst` as int32_t or float.
  template <typename T>
  bool readInside(int64_t start, int64_t count, T* dst);
  template <typename T>
  bool readClipped(int64_t start, int64_t count, T* dst);

  std::unique_ptr<Stream> stream_;
  SoundFormat format_;
  std::string note_;
  std::string error_;
  std::vector<int32_t> scratchInt_;
  std::vector<float> scratchFloat_;
};

}  // namespace omfsrc::audio
