// The composition model's value helpers: names, exact rate conversion and
// the questions a listing asks of a set.
#include "composition/composition.h"

#include <algorithm>

namespace omfsrc::composition {

// Writes the pair exactly as stored, neither reduced nor sign-normalised: 0/10000 stays "0/10000"
// and 1/-2 stays "1/-2".
std::string rationalText(const Rational& r) { return std::to_string(r.num) + "/" + std::to_string(r.den); }

// Each name switch lists every enumerator and gives the fallback name after the switch, so a value
// outside the enum also gets the fallback name.
const char* dataKindName(DataKind kind) {
  switch (kind) {
    case DataKind::Picture: return "picture";
    case DataKind::Sound: return "sound";
    case DataKind::Timecode: return "timecode";
    case DataKind::Other: break;
  }
  return "other";
}

const char* fadeSourceName(FadeSource source) {
  switch (source) {
    case FadeSource::None: break;
    case FadeSource::Transition: return "transition";
    case FadeSource::Clip: return "clip";
    case FadeSource::MobDefault: return "default";
  }
  return "none";
}

// Takes the stored integer rather than an enum, because a file may hold any fade type; every value
// other than 0 to 3 is "unknown".
const char* fadeTypeName(int32_t type) {
  switch (type) {
    case 0: return "none";
    case 1: return "linear_amplitude";
    case 2: return "linear_power";
    case 3: return "linear_db";
    default: return "unknown";
  }
}

const char* sourceKindName(SourceKind kind) {
  switch (kind) {
    case SourceKind::None: break;
    case SourceKind::Master: return "master";
    case SourceKind::File: return "file";
    case SourceKind::Composition: return "composition";
    case SourceKind::Other: return "other";
    case SourceKind::Missing: return "missing";
  }
  return "none";
}

const char* transitionKindName(TransitionKind kind) {
  switch (kind) {
    case TransitionKind::Crossfade: return "crossfade";
    case TransitionKind::FadeIn: return "fade_in";
    case TransitionKind::FadeOut: return "fade_out";
    case TransitionKind::Other: break;
  }
  return "other";
}

const char* effectKindName(EffectKind kind) {
  switch (kind) {
    case EffectKind::FadeToBlack: return "fade_to_black";
    case EffectKind::Dissolve: return "dissolve";
    case EffectKind::Wipe: return "wipe";
    case EffectKind::Speed: return "speed";
    case EffectKind::Repeat: return "repeat";
    case EffectKind::Mixdown: return "mixdown";
    case EffectKind::Unknown: break;
  }
  return "unknown";
}

const char* effectFallbackName(EffectFallback fallback) {
  switch (fallback) {
    case EffectFallback::None: break;
    case EffectFallback::Rendering: return "rendering";
    case EffectFallback::Bypass: return "bypass";
  }
  return "none";
}

const char* itemKindName(ItemKind kind) {
  switch (kind) {
    case ItemKind::Clip: return "clip";
    case ItemKind::Gap: return "gap";
    case ItemKind::Transition: return "transition";
    case ItemKind::Effect: return "effect";
    case ItemKind::Timecode: return "timecode";
    case ItemKind::Other: break;
  }
  return "other";
}

std::optional<int64_t> convertPosition(int64_t p, const Rational& from, const Rational& to) {
  // Refusing non-positive rates also keeps num and den positive, so the rounding below only has to
  // look at the sign of x.
  if (from.num <= 0 || from.den <= 0 || to.num <= 0 || to.den <= 0) return std::nullopt;
  // Rates come from 32-bit fields, so both products fit in 64 bits and the
  // product with p in 128.
  const __int128 num = static_cast<__int128>(from.den) * to.num;
  const __int128 den = static_cast<__int128>(from.num) * to.den;
  // Equal rates with different spellings, such as 48000/1 and 96000/2, give p back unchanged with
  // no rounding.
  if (num == den) return p;
  const __int128 x = static_cast<__int128>(p) * num;
  // Division truncates toward zero, and the corrections below turn that into floor or ceiling.
  // Example: 1 sample from 48000/1 to 30/1 gives x = 30, den = 48000, so q = 0 with remainder 30;
  // the target is coarser and x > 0, so q becomes 1.
  __int128 q = x / den;
  const __int128 r = x % den;
  if (r != 0) {
    const bool finer = num > den;  // the target counts more units a second
    // For a finer target a positive x is already floored by truncation, and only a negative one
    // needs one less; for a coarser target a negative x is already a ceiling.
    if (finer && x < 0) --q;       // floor
    if (!finer && x > 0) ++q;      // ceiling
  }
  // The result must lie strictly inside ±2^62, so two results can be added or subtracted without
  // overflowing int64_t.
  constexpr __int128 kLimit = static_cast<__int128>(1) << 62;
  if (q >= kLimit || q <= -kLimit) return std::nullopt;
  return static_cast<int64_t>(q);
}

// A clip with no spans is not available, although all_of over an empty list would return true.
bool Clip::available() const {
  if (media.empty()) return false;
  return std::all_of(media.begin(), media.end(), [](const MediaSpan& s) { return s.available(); });
}

bool Composition::allMediaAvailable() const {
  for (const Track& t : tracks)
    for (const Item& i : t.items) {
      // An effect counts only when it carries media spans, that is, when its input or fallback
      // resolved to a clip.
      if ((i.kind == ItemKind::Clip || (i.kind == ItemKind::Effect && !i.clip.media.empty())) &&
          !i.clip.available())
        return false;
      // An item that could not be followed may have been a clip.
      if (!i.reason.empty() && i.kind != ItemKind::Gap && i.kind != ItemKind::Timecode) return false;
    }
  return true;
}

// Seconds are length × den / num, so 480 units at 24/1 give 20 seconds; tracks with a non-positive
// rate are skipped, and a composition of only such tracks lasts 0.
double Composition::durationSeconds() const {
  // Timecode tracks are left out where there is anything else: writers give
  // them any length (Logic: 2^31 - 1 frames).
  const bool media = std::any_of(tracks.begin(), tracks.end(), [](const Track& t) {
    return t.kind == DataKind::Picture || t.kind == DataKind::Sound;
  });
  double longest = 0;
  for (const Track& t : tracks) {
    if (t.editRate.num <= 0 || t.editRate.den <= 0) continue;
    // Once any picture or sound track exists, timecode and other tracks are skipped; otherwise
    // every track with a usable rate competes.
    if (media && t.kind != DataKind::Picture && t.kind != DataKind::Sound) continue;
    longest = std::max(longest, static_cast<double>(t.length) * static_cast<double>(t.editRate.den) /
                                    static_cast<double>(t.editRate.num));
  }
  return longest;
}

// Searches by the stored 1-based index rather than by position in the vector; null when no
// composition carries it.
const Composition* CompositionSet::find(int index) const {
  for (const Composition& c : compositions)
    if (c.index == index) return &c;
  return nullptr;
}

// Every item of every track is scanned, gaps and failed spans included, and a composition is
// listed once however many of its spans name the media. Passing 0 lists the compositions that hold
// a span without media.
std::vector<int> CompositionSet::compositionsUsing(int mediaIndex) const {
  std::vector<int> out;
  for (const Composition& c : compositions) {
    bool uses = false;
    for (const Track& t : c.tracks)
      for (const Item& i : t.items)
        for (const MediaSpan& s : i.clip.media) uses = uses || s.mediaIndex == mediaIndex;
    if (uses) out.push_back(c.index);
  }
  return out;
}

}  // namespace omfsrc::composition
