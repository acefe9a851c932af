// A composition's sound, rendered: every sound track as the editor heard it
// (clips at their positions, gains constant or varying, fades, crossfades),
// and a stereo mix of them with each track's pan. Sample ranges are
// computed from the timeline alone, so any range can be asked for in any
// order; each media's source is opened once and kept.
//
// The rules (those of the OMF writers, and of the fixtures' mixdowns):
//  - a sample is the media's sample as float (16-bit: s/32768) times every
//    gain that applies; nothing is clipped or rounded;
//  - a transition of L units starts L units before the end of the clip
//    before it, where the next one starts; inside it unit k is
//    A·(1 − k/L) + B·(k/L), a gap counting as silence (so next to a gap it
//    is a fade);
//  - a varying gain of an N-unit clip is taken at x = k/N for unit k,
//    linearly between its points; a clip's own fade of F units scales unit
//    k < F by k/F (in) and unit k ≥ N − F by (N − k)/F (out);
//  - every level is taken at the start of its unit;
//  - the mix pans each track at constant power: left cos(p·π/2), right
//    sin(p·π/2) for pan p (0 left, ½ centre, 1 right).
// Fade types other than linear amplitude (linear power, linear dB) follow
// their curves: power p gives amplitude √p, dB goes linearly from −60 dB.
// A media at another sample rate is resampled by libswresample, in chunks of
// about a second on a fixed grid, each converted with a pre-roll of its
// input, so that a sample's value never depends on which range was asked.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/sound_source.h"
#include "composition/composition.h"
#include "media/media_file.h"
#include "platform/result/result.h"

namespace omfsrc::conform {

struct SoundTrackInfo {
  std::uint32_t trackId = 0;  // TrackID, or the label in revision 1
  std::string name;
  double pan = 0.5;  // the first clip's constant pan, or centre
};

class CompositionSound {
 public:
  // Plans the composition's sound tracks over `file` (open, and outliving
  // this object). The rate is that of the first sound media a clip plays.
  static Result<std::unique_ptr<CompositionSound>> open(MediaFile& file, const composition::Composition& comp);
  ~CompositionSound();

  int sampleRate() const { return rate_; }
  std::int64_t length() const { return length_; }  // samples: the longest sound track
  const std::vector<SoundTrackInfo>& tracks() const { return info_; }
  // What could not be rendered as the file asks (media missing or at
  // another rate, effects not drawn), in words.
  const std::vector<std::string>& notes() const { return notes_; }

  // Samples [start, start + count) of sound track `track` (an index into
  // tracks()), mono. Outside the track: silence.
  Result<void> renderTrack(std::size_t track, std::int64_t start, std::int64_t count, float* out);
  // The stereo mix, interleaved left/right.
  Result<void> renderMix(std::int64_t start, std::int64_t count, float* out);
  // The stored sample type of sound track `track` when its render holds the
  // stored samples unchanged (no gain, fade, transition or resampling, and
  // every media of one integer type of at most 24 bits, which the float
  // render holds exactly): a writer may then keep that type.
  std::optional<audio::SampleFormat> storedFormat(std::size_t track) const;

  struct Clip;
  struct Track;

 private:
  CompositionSound() = default;
  // Samples [from, from + count) of a source at the composition's rate
  // (resampled when the media runs at another), its first channel.
  Result<void> readMedia(int source, std::int64_t from, std::int64_t count, float* out);
  // The same at the media's own rate, straight from its stream.
  Result<void> readStored(int source, std::int64_t from, std::int64_t count, float* out);
  // One chunk of a resampled source into the source's cache.
  Result<void> resampleChunk(int source, std::int64_t chunk);

  MediaFile* file_ = nullptr;
  int rate_ = 48000;
  std::int64_t length_ = 0;
  std::vector<SoundTrackInfo> info_;
  std::vector<Track> tracks_;
  std::vector<std::string> notes_;
  struct Source {
    int mediaIndex = 0;
    std::unique_ptr<audio::SoundSource> sound;
    int rate = 0;                  // the media's own sample rate
    std::int64_t cachedChunk = -1;  // the resampled chunk held in `chunk`
    std::vector<float> chunk;
  };
  std::vector<Source> sources_;
  std::vector<float> scratch_;
  std::vector<std::int32_t> ints_;
};

}  // namespace omfsrc::conform
