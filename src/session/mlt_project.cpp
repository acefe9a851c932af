#include "session/mlt_project.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>

#include "session/xml_text.h"

namespace omfsrc::session {
namespace {

// Samples counted in frames of `rate`, exactly when they fall on a frame.
struct FrameCount {
  std::int64_t frames = 0;
  bool whole = true;
  double exact = 0;
};

FrameCount toFrames(std::int64_t samples, int sampleRate, const FrameRate& rate) {
  const __int128 n = static_cast<__int128>(samples) * rate.num;
  const __int128 d = static_cast<__int128>(sampleRate) * rate.den;
  FrameCount c;
  c.exact = static_cast<double>(n) / static_cast<double>(d);
  c.whole = n % d == 0;
  // Nearest frame, halves away from zero: positions here are never negative.
  c.frames = static_cast<std::int64_t>((2 * n + d) / (2 * d));
  return c;
}

// Every sample count that must land on a frame for the project to be exact.
std::vector<std::int64_t> countsToPlace(const SessionPlan& plan) {
  std::vector<std::int64_t> v;
  for (const Track& t : plan.tracks)
    for (const Region& r : t.regions) {
      for (std::int64_t c : {r.position, r.start, r.length, r.fadeIn.length, r.fadeOut.length})
        if (c != 0) v.push_back(c);
    }
  if (plan.rangeEnd != 0) v.push_back(plan.rangeEnd);
  return v;
}

bool allWhole(const std::vector<std::int64_t>& counts, int sampleRate, const FrameRate& r) {
  for (std::int64_t c : counts)
    if (!toFrames(c, sampleRate, r).whole) return false;
  return true;
}

std::string number(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

// MLT's `level` is in dB; silence is written as a level far below anything
// a 32-bit float render can hold.
std::string decibels(double gain) {
  if (gain <= 1e-10) return "-200";
  return number(20.0 * std::log10(gain));
}

double fadeLevel(double x, FadeCurve curve) {
  x = std::clamp(x, 0.0, 1.0);
  return curve == FadeCurve::ConstantPower ? std::sin(1.5707963267948966 * x) : x;
}

// The region's amplitude factor at `offset` samples from its first sample
// (fractional offsets are interpolated): gain, envelope, fades, and the
// inverse of the crossfade of the region that starts on top of it.
double gainAt(const Region& r, double offset, const Region* next) {
  double g = r.gain;
  if (!r.envelope.empty()) {
    const auto& e = r.envelope;
    double env = e.back().gain;
    if (offset <= static_cast<double>(e.front().offset)) {
      env = e.front().gain;
    } else {
      for (std::size_t i = 1; i < e.size(); ++i)
        if (offset <= static_cast<double>(e[i].offset)) {
          const double span = static_cast<double>(e[i].offset - e[i - 1].offset);
          env = span <= 0 ? e[i].gain
                          : e[i - 1].gain + (e[i].gain - e[i - 1].gain) * (offset - static_cast<double>(e[i - 1].offset)) / span;
          break;
        }
    }
    g *= env;
  }
  // OMF fades: level k/L at the start of unit k.
  if (r.fadeIn.length > 0 && offset < static_cast<double>(r.fadeIn.length))
    g *= fadeLevel(offset / static_cast<double>(r.fadeIn.length), r.fadeIn.curve);
  const double fromEnd = static_cast<double>(r.length) - offset;
  if (r.fadeOut.length > 0 && fromEnd < static_cast<double>(r.fadeOut.length))
    g *= fadeLevel(fromEnd / static_cast<double>(r.fadeOut.length), r.fadeOut.curve);
  if (next != nullptr && next->fadeIn.length > 0) {
    const double into = offset - static_cast<double>(next->position - r.position);
    if (into >= 0 && into <= static_cast<double>(next->fadeIn.length))
      g *= 1.0 - fadeLevel(into / static_cast<double>(next->fadeIn.length), next->fadeIn.curve);
  }
  return g;
}

bool gainVaries(const Region& r, const Region* next) {
  return !r.envelope.empty() || r.fadeIn.length > 0 || r.fadeOut.length > 0 ||
         (next != nullptr && next->fadeIn.length > 0 && next->position < r.position + r.length);
}

struct Placed {
  const Region* region;
  const Region* next;  // the region after it on the track, for crossfades
  std::int64_t first = 0, frames = 0, in = 0;
  std::int64_t lead = 0;  // frames of silence in its file before the media
};

}  // namespace

FrameRate chooseFrameRate(const SessionPlan& plan, std::optional<FrameRate> pictureRate,
                          std::optional<FrameRate> timecodeRate) {
  if (pictureRate && pictureRate->num > 0 && pictureRate->den > 0) return *pictureRate;
  const std::vector<std::int64_t> counts = countsToPlace(plan);
  const int sr = plan.sampleRate > 0 ? plan.sampleRate : 48000;
  std::vector<FrameRate> candidates;
  if (timecodeRate && timecodeRate->num > 0 && timecodeRate->den > 0) candidates.push_back(*timecodeRate);
  for (std::int64_t fps : {24, 25, 30, 50, 60}) candidates.push_back({fps, 1});
  for (const FrameRate& r : candidates)
    if (allWhole(counts, sr, r)) return r;
  std::int64_t g = 0;
  for (std::int64_t c : counts) g = std::gcd(g, c);
  if (g > 0 && g >= sr / 1000 && g <= sr) {
    const std::int64_t k = std::gcd<std::int64_t>(sr, g);
    return {sr / k, g / k};
  }
  if (timecodeRate && timecodeRate->num > 0 && timecodeRate->den > 0) return *timecodeRate;
  return {25, 1};
}

Result<std::string> mltProjectXml(const SessionPlan& plan, const std::vector<PictureTrack>& pictures,
                                  const MltProfile& profile, const std::string& mediaFolder, std::int64_t pictureFrames,
                                  std::vector<std::string>& notes) {
  const FrameRate rate = profile.rate;
  if (rate.num <= 0 || rate.den <= 0 || plan.sampleRate <= 0)
    return Error::range("the project needs a positive frame rate and sample rate");
  const int sr = plan.sampleRate;
  const double samplesPerFrame = static_cast<double>(sr) * static_cast<double>(rate.den) / static_cast<double>(rate.num);
  auto frameOf = [&](std::int64_t samples, const std::string& what) {
    const FrameCount c = toFrames(samples, sr, rate);
    if (!c.whole)
      notes.push_back(what + " at sample " + std::to_string(samples) + " falls between frames (frame " + number(c.exact) +
                      " at " + std::to_string(rate.num) + "/" + std::to_string(rate.den) + " fps); rounded to frame " +
                      std::to_string(c.frames));
    return c.frames;
  };

  // Each track becomes lanes (playlists) of regions that leave at least one
  // frame free before each other: a `volume` filter ramps from the level of
  // the frame before into each frame, so every region needs that frame to
  // start its own level. Overlapping regions (crossfades) fall on different
  // lanes by the same rule.
  struct Lane {
    std::string trackName;
    std::vector<Placed> regions;
    std::int64_t end = std::numeric_limits<std::int64_t>::min() / 2;  // one past its last frame
    bool closed = false;  // its last region fades out: nothing more goes on it
  };
  std::vector<Lane> lanes;
  for (const Track& t : plan.tracks) {
    const std::size_t firstLane = lanes.size();
    if (t.pan != 0.5) notes.push_back(t.name + ": the pan is not carried; MLT plays the track centred");
    for (std::size_t i = 0; i < t.regions.size(); ++i) {
      const Region& r = t.regions[i];
      if (r.source >= plan.sources.size()) return Error::range("a region names a missing source");
      Placed p{&r, i + 1 < t.regions.size() ? &t.regions[i + 1] : nullptr};
      const std::string what = t.name + " region \"" + r.name + "\"";
      p.first = frameOf(r.position, what + " start");
      p.frames = frameOf(r.position + r.length, what + " end") - p.first;
      p.in = frameOf(r.start, what + " offset into its media");
      if (const std::int64_t silence = plan.sources[r.source].leadingSilence; silence > 0) {
        const FrameCount lead = toFrames(silence, sr, rate);
        if (!lead.whole || lead.frames > p.first) return Error::range("a clip's leading silence is not whole frames before it");
        p.lead = lead.frames;
      }
      if (p.frames <= 0) {
        notes.push_back(what + " is shorter than a frame; left out");
        continue;
      }
      std::size_t lane = firstLane;
      // A lane is not used again after a region that fades out: melt 7.12's
      // volume filter, once it has played a level near silence, climbs back
      // over many frames and would mute the next region on the lane.
      while (lane < lanes.size() && (lanes[lane].end > p.first - std::max<std::int64_t>(1, p.lead) || lanes[lane].closed))
        ++lane;
      if (lane == lanes.size()) lanes.push_back({t.name, {}});
      lanes[lane].closed = gainAt(r, static_cast<double>(r.length), p.next) < 1e-3 || r.fadeOut.length > 0 ||
                           (p.next != nullptr && p.next->fadeIn.length > 0 && p.next->position < r.position + r.length);
      lanes[lane].regions.push_back(p);
      lanes[lane].end = p.first + p.frames;
    }
    if (lanes.size() == firstLane) lanes.push_back({t.name, {}});  // an empty track stays visible
  }
  const std::int64_t total = std::max<std::int64_t>({1, toFrames(plan.rangeEnd, sr, rate).frames, pictureFrames});

  // Picture lanes: a clip that dissolves from the one before goes on a lane
  // of its own above it, and a `luma` transition draws the dissolve.
  struct PictureLane {
    std::string trackName;
    std::vector<const PictureClip*> clips;
    std::int64_t end = 0;
  };
  struct Dissolve {
    std::size_t from, to;  // picture lanes
    std::int64_t in, out;
  };
  std::vector<PictureLane> pictureLanes;
  std::vector<Dissolve> dissolves;
  std::vector<std::string> pictureFiles;
  auto pictureSource = [&](const std::string& f) {
    auto it = std::find(pictureFiles.begin(), pictureFiles.end(), f);
    if (it == pictureFiles.end()) {
      pictureFiles.push_back(f);
      return pictureFiles.size() - 1;
    }
    return static_cast<std::size_t>(it - pictureFiles.begin());
  };
  for (const PictureTrack& t : pictures) {
    const std::size_t firstLane = pictureLanes.size();
    std::size_t previousLane = firstLane;
    for (const PictureClip& c : t.clips) {
      if (c.length <= 0) continue;
      pictureSource(c.fileName);
      std::size_t lane = firstLane;
      while (lane < pictureLanes.size() && pictureLanes[lane].end > c.position) ++lane;
      if (lane == pictureLanes.size()) pictureLanes.push_back({t.name, {}});
      if (c.dissolve > 0 && lane != previousLane)
        dissolves.push_back({previousLane, lane, c.position, c.position + c.dissolve - 1});
      pictureLanes[lane].clips.push_back(&c);
      pictureLanes[lane].end = c.position + c.length;
      previousLane = lane;
    }
  }

  std::string x;
  x += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  x += "<mlt LC_NUMERIC=\"C\" version=\"7.12.0\" title=\"" + xmlEscaped(plan.name) + "\" producer=\"main\">\n";
  const int g = std::gcd(profile.width, profile.height);
  x += "  <profile description=\"omfsrc\" width=\"" + std::to_string(profile.width) + "\" height=\"" +
       std::to_string(profile.height) + "\" progressive=\"1\" sample_aspect_num=\"1\" sample_aspect_den=\"1\"" +
       " display_aspect_num=\"" + std::to_string(profile.width / std::max(g, 1)) + "\" display_aspect_den=\"" +
       std::to_string(profile.height / std::max(g, 1)) + "\" frame_rate_num=\"" + std::to_string(rate.num) +
       "\" frame_rate_den=\"" + std::to_string(rate.den) + "\" colorspace=\"" + std::to_string(profile.colorspace) + "\"/>\n";
  for (std::size_t i = 0; i < plan.sources.size(); ++i) {
    x += "  <producer id=\"source" + std::to_string(i + 1) + "\">\n";
    x += "    <property name=\"resource\">" + xmlEscaped(mediaFolder + "/" + plan.sources[i].fileName) + "</property>\n";
    x += "    <property name=\"mlt_service\">avformat</property>\n";
    x += "    <property name=\"video_index\">-1</property>\n";
    x += "    <property name=\"audio_index\">0</property>\n";
    x += "  </producer>\n";
  }
  for (std::size_t i = 0; i < pictureFiles.size(); ++i) {
    x += "  <producer id=\"picture" + std::to_string(i + 1) + "\">\n";
    x += "    <property name=\"resource\">" + xmlEscaped(mediaFolder + "/" + pictureFiles[i]) + "</property>\n";
    x += "    <property name=\"mlt_service\">avformat</property>\n";
    x += "  </producer>\n";
  }
  if (!pictureLanes.empty()) {
    x += "  <producer id=\"black\">\n    <property name=\"mlt_service\">color</property>\n";
    x += "    <property name=\"resource\">#ff000000</property>\n";
    x += "    <property name=\"length\">" + std::to_string(total) + "</property>\n  </producer>\n";
    x += "  <playlist id=\"black_track\">\n    <entry producer=\"black\" in=\"0\" out=\"" + std::to_string(total - 1) +
         "\"/>\n  </playlist>\n";
  }
  for (std::size_t l = 0; l < pictureLanes.size(); ++l) {
    x += "  <playlist id=\"picture_lane" + std::to_string(l + 1) + "\">\n";
    x += "    <property name=\"kdenlive:track_name\">" + xmlEscaped(pictureLanes[l].trackName) + "</property>\n";
    std::int64_t at = 0;
    for (const PictureClip* c : pictureLanes[l].clips) {
      if (c->position > at) x += "    <blank length=\"" + std::to_string(c->position - at) + "\"/>\n";
      x += "    <entry producer=\"picture" + std::to_string(pictureSource(c->fileName) + 1) + "\" in=\"" +
           std::to_string(c->in) + "\" out=\"" + std::to_string(c->in + c->length - 1) + "\"/>\n";
      at = c->position + c->length;
    }
    x += "  </playlist>\n";
  }
  // The background: an empty playlist that every lane is summed into. (A
  // colour producer there shifts the sum by a sample in melt 7.12.)
  x += "  <playlist id=\"background\">\n    <blank length=\"" + std::to_string(total) + "\"/>\n  </playlist>\n";
  for (std::size_t l = 0; l < lanes.size(); ++l) {
    const Lane& lane = lanes[l];
    x += "  <playlist id=\"lane" + std::to_string(l + 1) + "\">\n";
    x += "    <property name=\"kdenlive:track_name\">" + xmlEscaped(lane.trackName) + "</property>\n";
    x += "    <property name=\"kdenlive:audio_track\">1</property>\n";
    std::int64_t at = 0;
    std::vector<std::pair<std::int64_t, double>> keys;  // (lane frame, gain)
    bool anyGain = false;
    for (const Placed& p : lane.regions) {
      if (p.first - p.lead > at) x += "    <blank length=\"" + std::to_string(p.first - p.lead - at) + "\"/>\n";
      x += "    <entry producer=\"source" + std::to_string(p.region->source + 1) + "\" in=\"" + std::to_string(p.in) +
           "\" out=\"" + std::to_string(p.in + p.lead + p.frames - 1) + "\"/>\n";
      at = p.first + p.frames;
      // Within frame k the filter ramps linearly in amplitude from frame
      // k−1's level to frame k's, so frame k's key is the level at the end
      // of frame k, and the frame before the region holds its first level.
      const Region& r = *p.region;
      const bool varies = gainVaries(r, p.next);
      if (varies || r.gain != 1.0) anyGain = true;
      if (p.first > 0) keys.emplace_back(p.first - 1, gainAt(r, 0, p.next));
      for (std::int64_t k = 0; k < p.frames; ++k) {
        if (!varies && k != 0 && k != p.frames - 1) continue;
        const double end = std::min(static_cast<double>(k + 1) * samplesPerFrame, static_cast<double>(r.length));
        keys.emplace_back(p.first + k, varies ? gainAt(r, end, p.next) : r.gain);
      }
    }
    if (anyGain) {
      std::string level;
      for (const auto& [frame, gain] : keys)
        level += (level.empty() ? "" : ";") + std::to_string(frame) + "=" + decibels(gain);
      x += "    <filter id=\"gain" + std::to_string(l + 1) + "\">\n";
      x += "      <property name=\"mlt_service\">volume</property>\n";
      x += "      <property name=\"level\">" + level + "</property>\n";
      x += "    </filter>\n";
    }
    x += "  </playlist>\n";
  }
  x += "  <tractor id=\"main\" in=\"0\" out=\"" + std::to_string(total - 1) + "\">\n    <multitrack>\n";
  x += "      <track producer=\"background\"" + std::string(pictureLanes.empty() ? "" : " hide=\"video\"") + "/>\n";
  // Tracks 1.. are the picture lanes above black, then the sound lanes.
  const std::size_t soundBase = pictureLanes.empty() ? 1 : 2 + pictureLanes.size();
  if (!pictureLanes.empty()) x += "      <track producer=\"black_track\" hide=\"audio\"/>\n";
  for (std::size_t l = 0; l < pictureLanes.size(); ++l)
    x += "      <track producer=\"picture_lane" + std::to_string(l + 1) + "\" hide=\"audio\"/>\n";
  for (std::size_t l = 0; l < lanes.size(); ++l)
    x += "      <track producer=\"lane" + std::to_string(l + 1) + "\" hide=\"video\"/>\n";
  x += "    </multitrack>\n";
  for (std::size_t l = 0; l < lanes.size(); ++l) {
    x += "    <transition id=\"sum" + std::to_string(l + 1) + "\">\n";
    x += "      <property name=\"mlt_service\">mix</property>\n";
    x += "      <property name=\"a_track\">0</property>\n";
    x += "      <property name=\"b_track\">" + std::to_string(soundBase + l) + "</property>\n";
    x += "      <property name=\"sum\">1</property>\n";
    x += "      <property name=\"always_active\">1</property>\n";
    x += "    </transition>\n";
  }
  for (std::size_t i = 0; i < dissolves.size(); ++i) {
    const Dissolve& d = dissolves[i];
    x += "    <transition id=\"dissolve" + std::to_string(i + 1) + "\" in=\"" + std::to_string(d.in) + "\" out=\"" +
         std::to_string(d.out) + "\">\n";
    x += "      <property name=\"mlt_service\">luma</property>\n";
    x += "      <property name=\"a_track\">" + std::to_string(2 + d.from) + "</property>\n";
    x += "      <property name=\"b_track\">" + std::to_string(2 + d.to) + "</property>\n";
    x += "    </transition>\n";
  }
  x += "  </tractor>\n";
  x += "</mlt>\n";
  return x;
}

}  // namespace omfsrc::session
