/*
 * Plans every sound track of a composition into clips, each holding the spans of media it plays
 * and every level over it, then renders any sample range on demand. `open` walks the timeline
 * once, converting edit units to session samples and opening each media's sound source at most
 * once into `sources_`, which every span points into by index. `renderTrack` reads each span
 * through `readMedia`, which either reads the stored samples directly or serves them from a
 * per-source cache of one resampled chunk. It multiplies each sample by the clip's levels and sums
 * overlapping clips. `renderMix` pans and adds the tracks.
 */
#include "conform/composition_sound.h"

#include <algorithm>
#include <cmath>
#include <numeric>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace omfsrc::conform {

using composition::DataKind;
using composition::ItemKind;
using composition::Rational;

// One stretch of media a clip plays, in session samples.
struct Span {
  // Half-open [start, end) in session samples; spans of one clip lie within the clip's extent as
  // the model placed them.
  std::int64_t start = 0, end = 0;  // on the track
  int source = -1;                  // index into sources_
  // Counted at the session rate even when the media runs at another, because `readMedia` takes
  // positions at the session rate.
  std::int64_t mediaAt = 0;         // the media sample at `start`
};

// A clip as the renderer needs it: where it lies and every level over it.
struct CompositionSound::Clip {
  std::int64_t start = 0, end = 0;  // the clip's extent on the track, samples
  std::vector<Span> spans;
  double gain = 1.0;                               // the constant gains, multiplied
  // Each curve is a list of (fraction of the clip, gain) pairs; every curve is multiplied in,
  // after the constant gain.
  std::vector<std::vector<std::pair<double, double>>> curves;  // varying gains: (fraction, value)
  std::int64_t fadeIn = 0, fadeOut = 0;            // the clip's own fades, samples
  // Types other than 2 and 3 fall to linear amplitude in `fadeLevel`.
  std::int32_t fadeInType = 1, fadeOutType = 1;
  // Transitions into and out of the clip: [from, from + length).
  std::int64_t crossIn = 0, crossInAt = 0, crossOut = 0, crossOutAt = 0;
};

struct CompositionSound::Track {
  std::vector<Clip> clips;  // in timeline order
  std::int64_t end = 0;
};

namespace {

double curveAt(const std::vector<std::pair<double, double>>& c, double x) {
  if (c.empty()) return 1.0;
  if (x <= c.front().first) return c.front().second;
  for (std::size_t i = 1; i < c.size(); ++i)
    if (x <= c[i].first) {
      const double span = c[i].first - c[i - 1].first;
      return span <= 0 ? c[i].second : c[i - 1].second + (c[i].second - c[i - 1].second) * (x - c[i - 1].first) / span;
    }
  return c.back().second;
}

// The amplitude of a fade at position p (0 silent … 1 full) for a stored
// fade type: 1 linear amplitude, 2 linear power, 3 linear in dB from −60.
double fadeLevel(double p, std::int32_t type) {
  // Positions outside 0…1 clamp, so a dB fade still reaches exact silence at p = 0 instead of −60
  // dB.
  if (p <= 0) return 0.0;
  if (p >= 1) return 1.0;
  switch (type) {
    case 2: return std::sqrt(p);
    // Example: p = 0.5 gives 10^(−1.5) ≈ 0.0316, that is −30 dB.
    case 3: return std::pow(10.0, (p - 1.0) * 60.0 / 20.0);
    default: return p;
  }
}

}  // namespace

CompositionSound::~CompositionSound() = default;

Result<std::unique_ptr<CompositionSound>> CompositionSound::open(MediaFile& file, const composition::Composition& comp) {
  std::unique_ptr<CompositionSound> s(new CompositionSound());
  s->file_ = &file;

  // The rate: the first sound media a clip plays.
  int rate = 0;
  bool any = false;
  for (const composition::Track& t : comp.tracks) {
    if (t.kind != DataKind::Sound) continue;
    any = true;
    for (const composition::Item& it : t.items)
      for (const composition::MediaSpan& m : it.clip.media)
        if (rate == 0 && m.available() && m.mediaRate.den > 0 && m.mediaRate.num > 0 &&
            m.mediaRate.num % m.mediaRate.den == 0)
          rate = static_cast<int>(m.mediaRate.num / m.mediaRate.den);
  }
  // A composition whose sound tracks all lack playable media still opens, at the 48000 fallback,
  // and renders silence.
  if (!any) return Error::notFound("composition " + std::to_string(comp.index) + " has no sound track");
  s->rate_ = rate > 0 ? rate : 48000;
  const Rational sessionRate{s->rate_, 1};

  // Looks a media up by catalogue index, so each is opened once. A media that failed to open is
  // still stored, with no sound, so later clips get −1 without trying again; `why` is filled only
  // on the first attempt.
  auto sourceFor = [&](int mediaIndex, std::string& why) -> int {
    for (std::size_t i = 0; i < s->sources_.size(); ++i)
      if (s->sources_[i].mediaIndex == mediaIndex) return s->sources_[i].sound ? static_cast<int>(i) : -1;
    Source src;
    src.mediaIndex = mediaIndex;
    Result<MediaSelection> sel = file.selectSound(mediaIndex);
    if (sel) {
      Result<std::unique_ptr<audio::SoundSource>> opened = file.openSoundSource(*sel);
      if (opened) src.sound = std::move(opened.value());
      else why = opened.error().message;
    } else {
      why = sel.error().message;
    }
    if (src.sound) src.rate = src.sound->format().sampleRate;
    // A zero rate would break the gcd grid of the resampler, so such a media counts as missing.
    if (src.sound && src.rate <= 0) {
      why = "media " + std::to_string(mediaIndex) + " has no sample rate";
      src.sound.reset();
    }
    s->sources_.push_back(std::move(src));
    return s->sources_.back().sound ? static_cast<int>(s->sources_.size() - 1) : -1;
  };

  for (const composition::Track& t : comp.tracks) {
    if (t.kind != DataKind::Sound) continue;
    // Yields no value when a position cannot be converted; the item or span is then skipped rather
    // than placed wrongly.
    auto toSamples = [&](std::int64_t units) { return composition::convertPosition(units, t.editRate, sessionRate); };
    Track track;
    SoundTrackInfo info;
    info.trackId = t.trackId;
    info.name = t.name.empty() ? "A" + std::to_string(t.trackId) : t.name;
    bool panned = false;
    const std::string label = info.name;
    for (std::size_t i = 0; i < t.items.size(); ++i) {
      const composition::Item& it = t.items[i];
      const bool plays = it.kind == ItemKind::Clip || (it.kind == ItemKind::Effect && !it.clip.media.empty());
      if (it.kind == ItemKind::Transition) {
        const auto a = toSamples(it.position), b = toSamples(it.position + it.length);
        // A transition that converts to zero or negative length is ignored, leaving a hard cut.
        if (!a || !b || *b <= *a) continue;
        // Next to a gap the clip's own fade says it (the model gives it);
        // between clips both sides take their part here.
        const bool before = i > 0 && t.items[i - 1].kind != ItemKind::Gap && !track.clips.empty();
        const bool after = i + 1 < t.items.size() && t.items[i + 1].kind != ItemKind::Gap;
        if (before && after) {
          track.clips.back().crossOut = *b - *a;
          track.clips.back().crossOutAt = *a;
        }
        // The clip after takes its part when it is planned (below).
        continue;
      }
      // Noted even for an effect with no media, which then plays nothing.
      if (it.kind == ItemKind::Effect && !it.effect.drawn)
        s->notes_.push_back(label + " at " + std::to_string(it.position) + ": effect " + it.effect.effectId +
                            " is not drawn; its input plays as it is");
      if (!plays) continue;
      const auto a = toSamples(it.position), b = toSamples(it.position + it.length);
      if (!a || !b) continue;
      Clip c;
      c.start = *a;
      c.end = *b;
      // Constant gains fold into one factor; a varying gain with no points is dropped, acting as
      // unity.
      for (const composition::Gain& g : it.clip.gains) {
        if (!g.multiplier.varying) {
          c.gain *= g.multiplier.constant.toDouble();
          continue;
        }
        std::vector<std::pair<double, double>> curve;
        for (const auto& p : g.multiplier.points) curve.emplace_back(p.time.toDouble(), p.value.toDouble());
        if (!curve.empty()) c.curves.push_back(std::move(curve));
      }
      if (it.clip.fadeIn.length > 0)
        if (auto f = toSamples(it.clip.fadeIn.length)) {
          c.fadeIn = *f;
          c.fadeInType = it.clip.fadeIn.type;
        }
      if (it.clip.fadeOut.length > 0)
        if (auto f = toSamples(it.clip.fadeOut.length)) {
          c.fadeOut = *f;
          c.fadeOutType = it.clip.fadeOut.type;
        }
      // The clip fading in is the one right after the transition, and only when the item before
      // the transition is not a gap (otherwise its own fade does it).
      if (i > 0 && t.items[i - 1].kind == ItemKind::Transition && i > 1 && t.items[i - 2].kind != ItemKind::Gap) {
        const composition::Item& tr = t.items[i - 1];
        const auto ta = toSamples(tr.position), tb = toSamples(tr.position + tr.length);
        if (ta && tb && *tb > *ta) {
          c.crossIn = *tb - *ta;
          c.crossInAt = *ta;
        }
      }
      // Only the first clip with a pan sets the track's pan; a varying pan keeps its first point,
      // or centre when it has none.
      if (it.clip.pan && !panned) {
        const composition::Value& v = it.clip.pan->pan;
        info.pan = v.varying ? (v.points.empty() ? 0.5 : v.points.front().value.toDouble()) : v.constant.toDouble();
        panned = true;
      }
      // A missing media leaves its stretch with no span, so it renders as silence, and is noted
      // once per span.
      for (const composition::MediaSpan& m : it.clip.media) {
        std::string why = m.reason;
        const int src = m.available() ? sourceFor(m.mediaIndex, why) : -1;
        const auto ms = toSamples(m.position), me = toSamples(m.position + m.length);
        if (src < 0 || !ms || !me) {
          s->notes_.push_back(label + " at " + std::to_string(it.position) + ": silence where the media is missing" +
                              (why.empty() ? "" : " (" + why + ")"));
          continue;
        }
        // positionInMedia is the span's track position counted in media
        // units; at another rate, the offset is counted at the composition's.
        const int mediaRate = s->sources_[static_cast<std::size_t>(src)].rate;
        // Example at equal rates: offset 1000, span at 48000 and positionInMedia 47000 give media
        // sample 2000 at the span's start.
        std::int64_t at = m.mediaOffset + (*ms - m.positionInMedia);
        // At another rate only the offset is used, converted to the session rate: 44100 samples of
        // 44.1 kHz media become 48000. A failed conversion starts at 0.
        if (mediaRate != s->rate_) {
          const auto offset = composition::convertPosition(m.mediaOffset, Rational{mediaRate, 1}, sessionRate);
          at = offset ? *offset : 0;
        }
        c.spans.push_back({*ms, *me, src, at});
      }
      track.end = std::max(track.end, c.end);
      track.clips.push_back(std::move(c));
    }
    // The track's stated length can extend past its last clip, padding it with silence.
    if (auto e = toSamples(t.length)) track.end = std::max(track.end, *e);
    s->length_ = std::max(s->length_, track.end);
    s->tracks_.push_back(std::move(track));
    s->info_.push_back(std::move(info));
  }
  return s;
}

// `from` and `count` are in the media's own samples; `scratch_` and `ints_` are reused across
// calls and sources, so one call must finish before the next.
Result<void> CompositionSound::readStored(int source, std::int64_t from, std::int64_t count, float* out) {
  audio::SoundSource& snd = *sources_[static_cast<std::size_t>(source)].sound;
  const auto channels = static_cast<std::size_t>(std::max(1, snd.format().channels));
  const std::size_t n = static_cast<std::size_t>(count) * channels;
  // Integer samples come as libsndfile's 32-bit integers, each shifted to the
  // top bits: over 2^31 they are the s/2^(bits−1) of the rules, exactly.
  if (snd.format().sampleFormat == audio::SampleFormat::F32) {
    scratch_.resize(n);
    if (!snd.readFloat(from, count, scratch_.data())) return Error::decode(snd.error());
  } else {
    ints_.resize(n);
    if (!snd.readInt(from, count, ints_.data())) return Error::decode(snd.error());
    scratch_.resize(n);
    // Example: a 16-bit sample 16384 arrives as 16384·65536 and becomes exactly 0.5.
    for (std::size_t i = 0; i < n; ++i) scratch_[i] = static_cast<float>(ints_[i] / 2147483648.0);
  }
  // A clip of a many-channel media on a mono track plays its first channel.
  for (std::int64_t i = 0; i < count; ++i) out[i] = scratch_[static_cast<std::size_t>(i) * channels];
  return {};
}

namespace {

// `swr_free` takes the pointer's address, hence the local copy.
struct SwrDeleter {
  void operator()(SwrContext* c) const { swr_free(&c); }
};

}  // namespace

// The resampling grid: g = gcd(r, R); every `inUnit` = r/g input samples are
// `outUnit` = R/g output samples exactly, so chunks start on input samples
// whose output position is whole. libswresample's output is aligned with its
// input (output m is input time m·r/R), which the chunking relies on.
Result<void> CompositionSound::resampleChunk(int index, std::int64_t k) {
  // Example: media 44100, session 48000 give g = 300, inUnit 147 and outUnit 160. A chunk is 48000
  // out for 44100 in, and pre = 588. For chunk 2, s0 = 87612 and first = 95360, so `out[640]` is
  // output sample 96000, the chunk's start.
  Source& src = sources_[static_cast<std::size_t>(index)];
  const std::int64_t g = std::gcd<std::int64_t>(src.rate, rate_);
  const std::int64_t inUnit = src.rate / g, outUnit = rate_ / g;
  // Units per chunk round up so a chunk covers at least one session second.
  const std::int64_t units = std::max<std::int64_t>(1, (rate_ + outUnit - 1) / outUnit);  // about 1 s
  const std::int64_t chunkOut = outUnit * units, chunkIn = inUnit * units;
  // Enough input either side for the filter to settle (its taps span far
  // fewer), in whole units.
  const std::int64_t pre = inUnit * std::max<std::int64_t>(1, (512 + inUnit - 1) / inUnit);
  const std::int64_t length = src.sound->format().frames;
  // The chunk starts as silence, so output the resampler did not make (past the media's end or
  // before its start) stays zero.
  src.chunk.assign(static_cast<std::size_t>(chunkOut), 0.0f);
  src.cachedChunk = k;
  const std::int64_t s0 = std::max<std::int64_t>(0, k * chunkIn - pre);
  const std::int64_t s1 = std::min(length, (k + 1) * chunkIn + pre);
  // A chunk wholly past the media's end is cached as silence without reading.
  if (s1 <= s0) return {};
  std::vector<float> in(static_cast<std::size_t>(s1 - s0));
  if (auto r = readStored(index, s0, s1 - s0, in.data()); !r) return r;

  SwrContext* raw = nullptr;
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  if (swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_FLT, rate_, &mono, AV_SAMPLE_FMT_FLT, src.rate, 0, nullptr) < 0)
    return Error::decode("the resampler cannot be set up");
  std::unique_ptr<SwrContext, SwrDeleter> swr(raw);
  if (swr_init(swr.get()) < 0) return Error::decode("the resampler cannot be set up");
  // The extra 64 leave room for the flush below.
  const auto capacity = static_cast<int>(swr_get_out_samples(swr.get(), static_cast<int>(in.size())) + 64);
  std::vector<float> out(static_cast<std::size_t>(capacity));
  const std::uint8_t* inPlanes[1] = {reinterpret_cast<const std::uint8_t*>(in.data())};
  std::uint8_t* outPlanes[1] = {reinterpret_cast<std::uint8_t*>(out.data())};
  int made = swr_convert(swr.get(), outPlanes, capacity, inPlanes, static_cast<int>(in.size()));
  if (made < 0) return Error::decode("the resampler failed");
  std::uint8_t* rest[1] = {reinterpret_cast<std::uint8_t*>(out.data() + made)};
  // Draining with no input returns the samples the filter still holds, so the chunk's end is not
  // short.
  const int flushed = swr_convert(swr.get(), rest, capacity - made, nullptr, 0);
  if (flushed > 0) made += flushed;
  // out[m] is output sample s0·R/r + m.
  const std::int64_t first = s0 / inUnit * outUnit;
  for (std::int64_t j = 0; j < chunkOut; ++j) {
    const std::int64_t m = k * chunkOut + j - first;
    if (m >= 0 && m < made) src.chunk[static_cast<std::size_t>(j)] = out[static_cast<std::size_t>(m)];
  }
  return {};
}

// Only one resampled chunk is cached per source, so a request crossing a chunk edge resamples the
// next chunk and drops the earlier one.
Result<void> CompositionSound::readMedia(int index, std::int64_t from, std::int64_t count, float* out) {
  Source& src = sources_[static_cast<std::size_t>(index)];
  if (src.rate == rate_) return readStored(index, from, count, out);
  const std::int64_t g = std::gcd<std::int64_t>(src.rate, rate_);
  const std::int64_t outUnit = rate_ / g;
  // The same chunk size as `resampleChunk` computes; the two must agree or samples would be taken
  // from the wrong chunk.
  const std::int64_t chunkOut = outUnit * std::max<std::int64_t>(1, (rate_ + outUnit - 1) / outUnit);
  for (std::int64_t i = 0; i < count;) {
    const std::int64_t x = from + i;
    // Positions before the media's start are silence.
    if (x < 0) {
      out[i++] = 0.0f;
      continue;
    }
    const std::int64_t k = x / chunkOut;
    if (src.cachedChunk != k)
      if (auto r = resampleChunk(index, k); !r) return r;
    // Copies up to the end of this chunk or of the request, whichever comes first.
    const std::int64_t n = std::min(count - i, (k + 1) * chunkOut - x);
    std::copy_n(src.chunk.begin() + (x - k * chunkOut), n, out + i);
    i += n;
  }
  return {};
}

// Clears `out` and then adds every clip, so overlapping clips in a crossfade sum. `count` must fit
// `out`.
Result<void> CompositionSound::renderTrack(std::size_t index, std::int64_t start, std::int64_t count, float* out) {
  if (index >= tracks_.size()) return Error::range("no sound track " + std::to_string(index + 1));
  if (count < 0) return Error::range("a negative sample count");
  std::fill(out, out + count, 0.0f);
  const Track& track = tracks_[index];
  std::vector<float> media;
  const std::int64_t end = start + count;
  for (const Clip& c : track.clips) {
    if (c.end <= start || c.start >= end) continue;
    // N, the clip's length in samples, which a varying gain is scaled over.
    const double n = static_cast<double>(c.end - c.start);
    for (const Span& sp : c.spans) {
      const std::int64_t a = std::max(sp.start, start), b = std::min(sp.end, end);
      if (b <= a) continue;
      media.resize(static_cast<std::size_t>(b - a));
      // Reads just the part of the span that overlaps the request.
      if (auto r = readMedia(sp.source, sp.mediaAt + (a - sp.start), b - a, media.data()); !r) return r;
      for (std::int64_t x = a; x < b; ++x) {
        const std::int64_t k = x - c.start;  // the unit of the clip
        double level = c.gain;
        for (const auto& curve : c.curves) level *= curveAt(curve, static_cast<double>(k) / n);
        // Example: with a fade-in of 10 samples, unit 5 of type 1 gets 0.5.
        if (c.fadeIn > 0 && k < c.fadeIn) level *= fadeLevel(static_cast<double>(k) / c.fadeIn, c.fadeInType);
        const std::int64_t left = c.end - c.start - k;  // N − k
        // Example: N = 100 and F = 10: unit 90 leaves 10 and gets full level, unit 95 leaves 5 and
        // gets 0.5.
        if (c.fadeOut > 0 && left <= c.fadeOut) level *= fadeLevel(static_cast<double>(left) / c.fadeOut, c.fadeOutType);
        if (c.crossIn > 0 && x >= c.crossInAt && x < c.crossInAt + c.crossIn)
          level *= static_cast<double>(x - c.crossInAt) / c.crossIn;
        if (c.crossOut > 0 && x >= c.crossOutAt && x < c.crossOutAt + c.crossOut)
          level *= 1.0 - static_cast<double>(x - c.crossOutAt) / c.crossOut;
        out[x - start] += static_cast<float>(media[static_cast<std::size_t>(x - a)] * level);
      }
    }
  }
  return {};
}

// Returns no value for a track with no spans, since no format is then seen.
std::optional<audio::SampleFormat> CompositionSound::storedFormat(std::size_t index) const {
  if (index >= tracks_.size()) return std::nullopt;
  std::optional<audio::SampleFormat> format;
  for (const Clip& c : tracks_[index].clips) {
    if (c.gain != 1.0 || !c.curves.empty() || c.fadeIn > 0 || c.fadeOut > 0 || c.crossIn > 0 || c.crossOut > 0)
      return std::nullopt;
    for (const Span& sp : c.spans) {
      // Every span holds a source that opened with a sample rate, since `open` adds spans only for
      // those.
      const Source& src = sources_[static_cast<std::size_t>(sp.source)];
      const audio::SampleFormat f = src.sound->format().sampleFormat;
      if (src.rate != rate_ || f == audio::SampleFormat::F32 || f == audio::SampleFormat::S32 || (format && *format != f))
        return std::nullopt;
      format = f;
    }
  }
  return format;
}

// `out` must hold 2·count floats.
Result<void> CompositionSound::renderMix(std::int64_t start, std::int64_t count, float* out) {
  if (count < 0) return Error::range("a negative sample count");
  std::fill(out, out + 2 * count, 0.0f);
  std::vector<float> one(static_cast<std::size_t>(count));
  for (std::size_t t = 0; t < tracks_.size(); ++t) {
    if (auto r = renderTrack(t, start, count, one.data()); !r) return r;
    const double p = std::clamp(info_[t].pan, 0.0, 1.0);
    // Example: centre pan 0.5 gives both sides about 0.7071, keeping the summed power of a track
    // constant.
    const auto l = static_cast<float>(std::cos(p * M_PI / 2.0)), r = static_cast<float>(std::sin(p * M_PI / 2.0));
    for (std::int64_t i = 0; i < count; ++i) {
      out[2 * i] += one[static_cast<std::size_t>(i)] * l;
      out[2 * i + 1] += one[static_cast<std::size_t>(i)] * r;
    }
  }
  return {};
}

}  // namespace omfsrc::conform
