/*
 * Turns a composition's sound tracks into a SessionPlan. The session rate comes from the first
 * available media that a sound clip plays. Each track's items are then walked in order, and every
 * media span of a clip, or of an effect that plays media, becomes a region in samples. Each media
 * file is registered once as a source, gains are folded into a constant plus one envelope, and a
 * crossfade becomes the fade-in of the next clip's first region. Whatever cannot be placed becomes
 * a note. The session range runs from 0 to the latest region or track end.
 */
#include "session/plan_from_composition.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace omfsrc::session {
namespace {

using composition::DataKind;
using composition::Interpolation;
using composition::Item;
using composition::ItemKind;
using composition::Rational;
using composition::TransitionKind;

// An unnamed track gets a letter for its kind plus its id, e.g. a sound track with id 3 gives
// "A3"; any kind other than picture or sound gets "T".
std::string trackLabel(const composition::Track& t) {
  if (!t.name.empty()) return t.name;
  const char* prefix = t.kind == DataKind::Picture ? "V" : t.kind == DataKind::Sound ? "A" : "T";
  return prefix + std::to_string(t.trackId);
}

std::string seconds(std::int64_t samples, int rate) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f s", static_cast<double>(samples) / rate);
  return buf;
}

// The clip's gain as one constant and at most one varying curve (points as
// fractions of the clip). Gains multiply; a second varying one is taken at
// its mean and noted, since a region has one envelope.
struct ClipGain {
  double constant = 1.0;
  std::vector<std::pair<double, double>> curve;  // (fraction, multiplier)
};

// Constant gains multiply into `constant`. The first linear varying gain with points becomes
// `curve`. Any later varying gain, or a non-linear one, is averaged over its points without
// weighting by time and then multiplied in. A varying gain with no points is ignored.
ClipGain clipGain(const composition::Clip& clip, std::vector<std::string>& notes, const std::string& where) {
  ClipGain g;
  for (const composition::Gain& gain : clip.gains) {
    const composition::Value& v = gain.multiplier;
    if (!v.varying) {
      g.constant *= v.constant.toDouble();
      continue;
    }
    if (v.points.empty()) continue;
    if (!g.curve.empty() || v.interpolation != Interpolation::Linear) {
      double sum = 0;
      for (const auto& p : v.points) sum += p.value.toDouble();
      g.constant *= sum / static_cast<double>(v.points.size());
      notes.push_back(where + ": a further varying gain is carried as its mean level");
      continue;
    }
    for (const auto& p : v.points) g.curve.emplace_back(p.time.toDouble(), p.value.toDouble());
  }
  return g;
}

// Interpolates linearly between points taken in order of fraction and clamps outside their ends.
// `c` must not be empty. E.g. points (0, 1.0) and (1, 0.5) at x = 0.5 give 0.75. A zero-width span
// returns the later point's value.
double curveAt(const std::vector<std::pair<double, double>>& c, double x) {
  if (x <= c.front().first) return c.front().second;
  for (std::size_t i = 1; i < c.size(); ++i)
    if (x <= c[i].first) {
      const double span = c[i].first - c[i - 1].first;
      return span <= 0 ? c[i].second : c[i - 1].second + (c[i].second - c[i - 1].second) * (x - c[i - 1].first) / span;
    }
  return c.back().second;
}

FadeCurve curveFor(std::int32_t type, std::vector<std::string>& notes, const std::string& where) {
  // 1 is linear amplitude, what Ardour's linear fade draws; the others are
  // drawn as linear and said so.
  if (type > 1) notes.push_back(where + ": fade type " + composition::fadeTypeName(type) + " drawn as linear amplitude");
  return FadeCurve::Linear;
}

}  // namespace

Result<SessionPlan> planFromComposition(const composition::Composition& comp, const std::vector<SoundMedia>& media,
                                        const PlanChoices& choices) {
  SessionPlan plan;
  plan.name = choices.name;
  plan.masterChannels = choices.masterChannels;

  // A linear search that returns the first media with a matching index, or null when none matches.
  auto findMedia = [&](int index) -> const SoundMedia* {
    for (const SoundMedia& m : media)
      if (m.mediaIndex == index) return &m;
    return nullptr;
  };

  // The session runs at the rate of the first sound media a clip plays.
  bool anySound = false;
  int rate = 0;
  for (const composition::Track& t : comp.tracks) {
    if (t.kind != DataKind::Sound) continue;
    anySound = true;
    for (const Item& it : t.items)
      for (const composition::MediaSpan& s : it.clip.media)
        if (const SoundMedia* m = s.available() ? findMedia(s.mediaIndex) : nullptr; m && rate == 0)
          rate = m->sampleRate;
  }
  // This is the only failure. A sound track whose clips all lack media still yields a plan, made
  // only of notes.
  if (!anySound) return Error::notFound("composition " + std::to_string(comp.index) + " has no sound track");
  plan.sampleRate = rate > 0 ? rate : 48000;
  const Rational sessionRate{plan.sampleRate, 1};

  std::vector<int> sourceOfMedia;  // plan source index per SoundMedia, -1 = not yet
  sourceOfMedia.assign(media.size(), -1);
  // `m` must point into `media`, which findMedia ensures. A media file becomes a source on first
  // use, so sources appear in the order they are first placed and repeated uses share one index.
  auto sourceFor = [&](const SoundMedia* m) {
    const auto i = static_cast<std::size_t>(m - media.data());
    if (sourceOfMedia[i] < 0) {
      sourceOfMedia[i] = static_cast<int>(plan.sources.size());
      plan.sources.push_back({m->fileName, m->channels, m->samples});
    }
    return static_cast<std::size_t>(sourceOfMedia[i]);
  };

  // The latest sample reached by any region or by any sound track's length.
  std::int64_t end = 0;
  for (const composition::Track& t : comp.tracks) {
    const std::string label = trackLabel(t);
    if (t.kind == DataKind::Picture) {
      std::size_t clips = 0;
      for (const Item& it : t.items) clips += it.kind == ItemKind::Clip ? 1 : 0;
      plan.notes.push_back("picture track " + label + " (" + std::to_string(clips) +
                           " clips) is not carried: Ardour holds no picture");
      continue;
    }
    if (t.kind != DataKind::Sound) continue;
    // An empty result means the position could not be converted to the session rate; each use
    // checks for this.
    auto toSamples = [&](std::int64_t units) { return composition::convertPosition(units, t.editRate, sessionRate); };

    Track track;
    track.name = label;
    std::optional<double> pan;
    bool panVaries = false;
    std::int64_t crossfade = 0;  // the transition before the next clip
    for (const Item& it : t.items) {
      const std::string where = label + " at " + std::to_string(it.position);
      if (it.kind == ItemKind::Transition) {
        if (it.transition.kind == TransitionKind::Crossfade) {
          const auto a = toSamples(it.position), b = toSamples(it.position + it.length);
          // The length is taken as the difference of the converted ends, so both ends round the
          // same way; it is 0 if either end fails to convert.
          crossfade = a && b ? *b - *a : 0;
        }
        continue;
      }
      // An effect that carries media has its input placed as is; an effect that is not drawn is
      // only noted.
      const bool playsMedia = it.kind == ItemKind::Clip || (it.kind == ItemKind::Effect && !it.clip.media.empty());
      if (it.kind == ItemKind::Effect && !it.effect.drawn)
        plan.notes.push_back(where + ": effect " + it.effect.effectId + " is not carried" +
                             (playsMedia ? ", its input is placed as it is" : ""));
      if (!playsMedia) continue;
      const auto itemStart = toSamples(it.position);
      const auto itemEnd = toSamples(it.position + it.length);
      if (!itemStart || !itemEnd) {
        plan.notes.push_back(where + ": its position cannot be counted in samples");
        continue;
      }
      const std::int64_t itemLen = *itemEnd - *itemStart;
      const ClipGain gain = clipGain(it.clip, plan.notes, where);
      if (it.clip.pan) {
        const composition::Value& v = it.clip.pan->pan;
        const double p = v.varying ? (v.points.empty() ? 0.5 : v.points.front().value.toDouble()) : v.constant.toDouble();
        if (v.varying) panVaries = true;
        if (pan && *pan != p) panVaries = true;
        if (!pan) pan = p;
      }

      const auto& spans = it.clip.media;
      for (std::size_t si = 0; si < spans.size(); ++si) {
        const composition::MediaSpan& s = spans[si];
        const SoundMedia* m = s.available() ? findMedia(s.mediaIndex) : nullptr;
        if (!m) {
          plan.notes.push_back(where + ": media missing" + (s.reason.empty() ? "" : " (" + s.reason + ")"));
          continue;
        }
        if (m->sampleRate != plan.sampleRate) {
          plan.notes.push_back(where + ": media " + std::to_string(m->mediaIndex) + " runs at " +
                               std::to_string(m->sampleRate) + " Hz, not the session's " +
                               std::to_string(plan.sampleRate) + " Hz; not placed");
          continue;
        }
        // The first placed region fixes the track's channel count; later media with another count
        // are skipped.
        if (track.regions.empty()) track.channels = m->channels;
        if (m->channels != track.channels) {
          plan.notes.push_back(where + ": media " + std::to_string(m->mediaIndex) + " has " +
                               std::to_string(m->channels) + " channels, the track " +
                               std::to_string(track.channels) + "; not placed");
          continue;
        }
        Region r;
        r.name = m->name.empty() ? "media " + std::to_string(m->mediaIndex) : m->name;
        r.source = sourceFor(m);
        r.position = s.positionInMedia;
        r.start = s.mediaOffset;
        r.length = s.lengthInMedia;
        if (s.pastEnd || r.start + r.length > m->samples) {
          const std::int64_t held = std::max<std::int64_t>(0, m->samples - r.start);
          plan.notes.push_back(where + ": the clip asks for " + seconds(r.length - std::min(r.length, held), plan.sampleRate) +
                               " past the end of its media; silence there");
          r.length = std::min(r.length, held);
        }
        if (r.length <= 0) continue;
        r.gain = gain.constant;
        // Maps the clip-wide curve onto this span. E.g. an item 1000 long, a region 400 samples
        // into it with length 300, and a curve point at 0.5 give an envelope point at 500 − 400 =
        // 100. The end points are interpolated at 400/1000 and 700/1000.
        if (!gain.curve.empty() && itemLen > 0) {
          // Curve points are fractions of the whole clip; the region may be
          // one span of it.
          const double from = static_cast<double>(r.position - *itemStart);
          r.envelope.push_back({0, curveAt(gain.curve, from / itemLen)});
          for (const auto& [x, g] : gain.curve) {
            const double at = x * static_cast<double>(itemLen) - from;
            if (at > 0 && at < static_cast<double>(r.length)) r.envelope.push_back({static_cast<std::int64_t>(at + 0.5), g});
          }
          r.envelope.push_back({r.length, curveAt(gain.curve, (from + static_cast<double>(r.length)) / itemLen)});
        }
        // Only the clip's first span takes a fade-in, and a pending crossfade replaces the clip's
        // own fade-in with a linear one. Only the last span takes the fade-out. Each fade is
        // capped at the region's length.
        if (si == 0) {
          if (crossfade > 0) {
            r.fadeIn = {std::min(crossfade, r.length), FadeCurve::Linear};
          } else if (it.clip.fadeIn.length > 0) {
            if (auto f = toSamples(it.clip.fadeIn.length))
              r.fadeIn = {std::min(*f, r.length), curveFor(it.clip.fadeIn.type, plan.notes, where)};
          }
        }
        if (si + 1 == spans.size() && it.clip.fadeOut.length > 0)
          if (auto f = toSamples(it.clip.fadeOut.length))
            r.fadeOut = {std::min(*f, r.length), curveFor(it.clip.fadeOut.type, plan.notes, where)};
        end = std::max(end, r.position + r.length);
        track.regions.push_back(std::move(r));
      }
      crossfade = 0;
    }
    if (pan) track.pan = *pan;
    if (panVaries) plan.notes.push_back(label + ": the pan varies; the track is panned as its first clip");
    // A track's stated length can extend the range past its last region.
    if (auto e = toSamples(t.length)) end = std::max(end, *e);
    plan.tracks.push_back(std::move(track));
  }
  // The range always starts at sample 0.
  plan.rangeStart = 0;
  plan.rangeEnd = end;
  return plan;
}

}  // namespace omfsrc::session
