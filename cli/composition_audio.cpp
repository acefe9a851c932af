/*
 * Renders one composition's sound through the conformer and writes it with libsndfile.
 * writeCompositionAudio picks WAV or W64 from the output's extension, opens the OMF file, reads
 * its compositions and finds the requested one and, optionally, one sound track by its id. It then
 * pulls blocks of up to 65536 frames from renderTrack or renderMix and writes them to an
 * OutputFile, which is committed only after the last block and sf_close succeed. A single track
 * whose stored sample type libsndfile accepts is written as integers rebuilt from the float
 * render; the mix and every other case are written as 32-bit float.
 */
#include "composition_audio.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "composition/composition.h"
#include "conform/composition_sound.h"
#include "media/media_file.h"
#include "output_file.h"
#include "progress.h"
#include "served_media.h"

namespace omfsrc::cli {

int writeCompositionAudio(const CompositionAudioRequest& r) {
  // Prefixes each message with the input name as given and returns 1, so each failure path is a
  // single return.
  auto fail = [&](const std::string& why) {
    std::fprintf(stderr, "omfsrc: %s: %s\n", r.file.c_str(), why.c_str());
    return 1;
  };
  int format = 0;
  const std::string& out = r.output;
  // The output must be longer than the extension, so a bare ".wav" matches nothing. Only the
  // all-lower and all-upper spellings are tested, so ".Wav" is refused.
  auto endsWith = [&](const char* ext) {
    const std::string e(ext);
    return out.size() > e.size() && out.compare(out.size() - e.size(), e.size(), e) == 0;
  };
  if (endsWith(".wav") || endsWith(".WAV")) format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  else if (endsWith(".w64") || endsWith(".W64")) format = SF_FORMAT_W64 | SF_FORMAT_FLOAT;
  if (format == 0) {
    std::fprintf(stderr, "omfsrc audio: %s: a composition's sound is written as .wav or .w64 (32-bit float)\n",
                 out.c_str());
    // Usage is refused before any file is resolved or opened.
    return 2;
  }
  std::string resolved, error;
  if (!resolveFile(r.file, resolved, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  MediaFile file;
  if (Status opened = file.open(resolved); !opened) return fail(opened.error().message);
  Result<composition::CompositionSet> set = composition::readCompositions(file.reader().omfFile, file.catalogue());
  if (!set) return fail(set.error().message);
  const composition::Composition* comp = set->find(r.composition);
  if (comp == nullptr)
    return fail(set->compositions.empty() ? std::string("the file holds no composition")
                                          : "no composition " + std::to_string(r.composition) + " (the file has " +
                                                std::to_string(set->compositions.size()) + ")");
  Result<std::unique_ptr<conform::CompositionSound>> opened = conform::CompositionSound::open(file, *comp);
  if (!opened) return fail(opened.error().message);
  conform::CompositionSound& sound = **opened;
  std::size_t track = 0;
  // Track 0 means the mix, and then the index stays unused. Otherwise the track id as `omfsrc
  // timeline` prints it is looked up, and its position in tracks() is what storedFormat and
  // renderTrack take.
  if (r.track > 0) {
    const auto& tracks = sound.tracks();
    const auto it = std::find_if(tracks.begin(), tracks.end(), [&](const conform::SoundTrackInfo& t) {
      return t.trackId == static_cast<std::uint32_t>(r.track);
    });
    if (it == tracks.end()) return fail("composition " + std::to_string(r.composition) + " has no sound track " +
                                        std::to_string(r.track));
    track = static_cast<std::size_t>(it - tracks.begin());
  }
  if (!r.quiet)
    for (const std::string& n : sound.notes()) std::fprintf(stderr, "omfsrc: %s: %s\n", r.file.c_str(), n.c_str());

  // A track that holds its media's samples unchanged keeps their type;
  // anything gains, fades or the mix changed is float.
  std::optional<audio::SampleFormat> stored = r.track > 0 ? sound.storedFormat(track) : std::nullopt;
  // Only ever set for a single track, so the mix always stays float.
  if (stored) {
    // SF_FORMAT_TYPEMASK keeps the container and drops the FLOAT subtype. For example, WAV|FLOAT
    // becomes WAV, and S16 media then gives WAV|PCM_16.
    const int container = format & SF_FORMAT_TYPEMASK;
    switch (*stored) {
      case audio::SampleFormat::U8: format = container | SF_FORMAT_PCM_U8; break;
      case audio::SampleFormat::S8: format = container | SF_FORMAT_PCM_S8; break;
      case audio::SampleFormat::S16: format = container | SF_FORMAT_PCM_16; break;
      case audio::SampleFormat::S24: format = container | SF_FORMAT_PCM_24; break;
      // Resetting stored leaves format as the container with FLOAT, as it was set from the
      // extension.
      case audio::SampleFormat::S32:  // more bits than the float render holds
      case audio::SampleFormat::F32: stored.reset(); break;
    }
    // This asks libsndfile whether it accepts this container and integer subtype for one channel
    // at the render's rate. If it does not, the track falls back to float.
    SF_INFO probe{};
    probe.samplerate = sound.sampleRate();
    probe.channels = 1;
    probe.format = format;
    if (stored && !sf_format_check(&probe)) {
      stored.reset();
      format = container | SF_FORMAT_FLOAT;
    }
  }
  OutputFile output;
  if (!output.create(out, error)) return fail(error);
  // A track is written mono and the mix stereo.
  const int channels = r.track > 0 ? 1 : 2;
  SF_INFO info{};
  info.samplerate = sound.sampleRate();
  info.channels = channels;
  info.format = format;
  // close_desc 0 leaves the descriptor with OutputFile. On failure, sf_strerror(nullptr) reports
  // the error of the last open.
  SNDFILE* sf = sf_open_fd(output.fd(), SFM_WRITE, &info, 0);
  if (sf == nullptr) return fail(out + ": " + sf_strerror(nullptr));
  const std::int64_t total = sound.length();
  // 65536 frames per block, interleaved. For the stereo mix the buffer holds 131072 floats.
  constexpr std::int64_t kBlock = 1 << 16;
  std::vector<float> block(static_cast<std::size_t>(kBlock * channels));
  std::vector<int> ints(stored ? block.size() : 0);
  Progress progress(total, r.quiet);
  // The last block is shorter. For example, a length of 100000 gives blocks at 0 (65536 frames)
  // and at 65536 (34464 frames).
  for (std::int64_t at = 0; at < total; at += kBlock) {
    const std::int64_t n = std::min(kBlock, total - at);
    const Result<void> done = r.track > 0 ? sound.renderTrack(track, at, n, block.data())
                                          : sound.renderMix(at, n, block.data());
    // The stored samples come back as s/2^(bits-1): times 2^31 they are
    // libsndfile's integers again, exactly (it keeps the top bits).
    if (stored)
      for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i)
        ints[i] = static_cast<int>(std::clamp(std::llround(double(block[i]) * 2147483648.0), -2147483648LL, 2147483647LL));
    // ints holds n samples because stored implies one channel. For example, an S16 sample of 16384
    // renders as 0.5, and 0.5 times 2^31 is 1073741824, which libsndfile writes back as 16384.
    const sf_count_t written = stored ? sf_writef_int(sf, ints.data(), n) : sf_writef_float(sf, block.data(), n);
    // Either a render failure or a short write closes the file, ends the progress line and returns
    // without committing.
    if (!done || written != n) {
      const std::string why = !done ? done.error().message : out + ": " + sf_strerror(sf);
      sf_close(sf);
      progress.finish();
      return fail(why);
    }
    progress.update(at + n);
  }
  progress.finish();
  // A failing close also returns before commit.
  if (sf_close(sf) != 0) return fail(out + ": cannot finish the file");
  if (!output.commit(error)) return fail(error);
  return 0;
}

}  // namespace omfsrc::cli
