// SoundTrack: what the exporter needs of one sound media.  The exporter copies
// PCM as it is stored, one track per media; it never converts samples, so a
// track only says how its samples are laid out and hands them over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace omfsrc::exporting {

// Interleaved PCM sample layouts a track may hand out.
enum class SoundSampleFormat {
  U8,
  S16LE,
  S16BE,
  S24LE,  // 3 bytes a sample
  S24BE,
  S32LE,
  S32BE,
  F32LE,
};

// Bytes of one sample of one channel.
int soundSampleBytes(SoundSampleFormat format);

class SoundTrack {
 public:
  virtual ~SoundTrack() = default;
  virtual uint32_t sampleRate() const = 0;  // sample frames a second
  virtual uint32_t channels() const = 0;
  virtual SoundSampleFormat sampleFormat() const = 0;
  virtual int64_t sampleFrames() const = 0;  // the media's length
  // Replaces `out` with sample frames [first, first + count) of the media,
  // channels interleaved (count x channels() x soundSampleBytes() bytes).
  // first + count <= sampleFrames().  False with the reason in `why`.
  virtual bool readSamples(int64_t first, uint32_t count, std::vector<uint8_t>& out,
                           std::string& why) = 0;
  // The track's title ("" for none).
  virtual std::string title() const { return {}; }
};

}  // namespace omfsrc::exporting
