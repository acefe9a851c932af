// The composition model: the edited timelines of an OMF file (its composition
// mobs), read into plain values and resolved down to the catalogue's media.
//
// A composition has tracks; a track is a list of items in the order its
// sequence holds them.  Every position is an integer count of the track's
// edit units (its `editRate`), measured from the track's first unit; where a
// clip plays media, the same span is also given in the media's own units
// (samples for sound, frames for pictures) with the exact offset into it.
//
// Values are kept as the file stores them: rationals are not reduced (a
// control point time of 0/10000 stays 0/10000), so a program can print what
// the file says; `toDouble` gives the number.
//
// Nothing here refers to the open file: a CompositionSet can outlive the
// toolkit file it was read from.  Media are named by catalogue index (1-based,
// as `omfsrc media` numbers them; 0 = none) and by file mob ID.
//
// Bounds: a clip is followed through at most kMaxDepth mobs and nested
// segments, no mob twice on one path, and a set holds at most kMaxItems items
// (clips' media spans included).  What goes past a bound, a missing mob or a
// reference that leads nowhere becomes a `reason` on the item, never a
// failure of the whole read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "omf/media_catalogue.h"
#include "omf/source_timecode.h"
#include "platform/omftk/toolkit/omf_toolkit.h"
#include "platform/result/result.h"

namespace omfsrc::composition {

constexpr int kMaxDepth = 32;
constexpr size_t kMaxItems = 1000000;

// A rational as stored: num/den, den may be anything the file holds (0 marks
// an unusable value; readers check `usable()` before dividing).
struct Rational {
  int64_t num = 0;
  int64_t den = 1;
  bool usable() const { return den != 0; }
  double toDouble() const { return den == 0 ? 0.0 : static_cast<double>(num) / static_cast<double>(den); }
  bool operator==(const Rational&) const = default;
};

// "num/den", as the JSON timeline writes every rational.
std::string rationalText(const Rational& r);

enum class DataKind { Picture, Sound, Timecode, Other };
const char* dataKindName(DataKind kind);  // "picture", "sound", "timecode", "other"

// How position `p` at edit rate `from` is counted at rate `to`:
// p × (from.den × to.num) / (from.num × to.den), exact in 128-bit arithmetic.
// Rounded down when `to` counts finer units (picture to sound), up when it
// counts coarser ones (sound to picture), as the format's toolkit does.  None
// when a rate is not positive or the result does not fit in 62 bits.
std::optional<int64_t> convertPosition(int64_t p, const Rational& from, const Rational& to);

// A value that may vary along a component: a constant, or control points.
// Point times run from 0 to 1 across the component the value belongs to.
enum class Interpolation { Constant, Linear, Other };
struct ControlPoint {
  Rational time;
  Rational value;
};
struct Value {
  bool varying = false;
  Rational constant{1, 1};            // when !varying
  Interpolation interpolation = Interpolation::Linear;  // when varying
  std::vector<ControlPoint> points;   // when varying, in stored order
};

// Fade types as stored: 0 none, 1 linear amplitude, 2 linear power, 3 linear dB.
enum class FadeSource {
  None,        // no fade
  Transition,  // a transition between this clip and a gap
  Clip,        // the clip's own FadeIn/FadeOut properties
  MobDefault,  // the composition mob's default fade (DefFadeLength, ...)
};
const char* fadeSourceName(FadeSource source);  // "none", "transition", "clip", "default"
struct Fade {
  int64_t length = 0;  // edit units of the track
  int32_t type = 0;
  FadeSource source = FadeSource::None;
};
const char* fadeTypeName(int32_t type);  // "none", "linear_amplitude", "linear_power", "linear_db", "unknown"

// Clip gain or volume automation (MonoAudioGain, StereoAudioGain): the
// multiplier, 1 = unity.  Several gains on one clip multiply.
struct Gain {
  std::string effectId;  // "omfi:effect:MonoAudioGain", ...
  Value multiplier;
};

// MonoAudioPan: 0 left, 1/2 centre, 1 right.
struct Pan {
  std::string effectId;
  Value pan;
};

// A stretch of media that a clip plays.  A clip of a master mob plays one; a
// clip of another composition plays as many as that composition's clips the
// span covers.
struct MediaSpan {
  int64_t position = 0;  // track position where the span starts (edit units of the track)
  int64_t length = 0;    // edit units of the track
  int mediaIndex = 0;    // catalogue index; 0: missing
  omfUID_t fileMobId{0, 0, 0};  // the file mob reached ({0,0,0} when none)
  Rational mediaRate{0, 1};     // the media's own sample or frame rate
  int64_t mediaOffset = 0;      // first unit of the media played, in media units
  int64_t positionInMedia = 0;  // `position` counted in media units
  // The span's end minus its start on the track, both counted in media units
  // (so that neighbouring spans tile the track exactly).
  int64_t lengthInMedia = 0;
  // The clip asks for more than the media holds: the part past its end is
  // silence or black (serve it so and say so).
  bool pastEnd = false;
  std::vector<omfUID_t> via;  // the mobs passed on the way, outermost first (masters, compositions)
  std::string reason;         // why there is no media: "missing mob ...", "cycle ...", ...
  bool available() const { return mediaIndex > 0 && reason.empty(); }
};

enum class SourceKind { None, Master, File, Composition, Other, Missing };
const char* sourceKindName(SourceKind kind);  // "none", "master", "file", "composition", "other", "missing"

struct Clip {
  omfUID_t sourceId{0, 0, 0};  // the mob the clip names
  uint32_t sourceTrack = 0;    // its track ID (revision 1: label, of the clip's own kind)
  SourceKind sourceKind = SourceKind::None;
  int64_t sourceOffset = 0;    // StartTime: in the clip's track's edit units
  std::vector<MediaSpan> media;
  Fade fadeIn, fadeOut;
  std::vector<Gain> gains;     // outermost last
  std::optional<Pan> pan;
  // Where the clip came from when it is not a plain source clip: "NEST",
  // "SLCT", "EFFE rendering" or "EFFE bypass" (what stands for an effect
  // that is not drawn); "" for a plain source clip.
  std::string wrapper;
  bool available() const;  // every span has its media
};

enum class TransitionKind { Crossfade, FadeIn, FadeOut, Other };
const char* transitionKindName(TransitionKind kind);  // "crossfade", "fade_in", "fade_out", "other"
struct Transition {
  TransitionKind kind = TransitionKind::Other;  // by its neighbours: clip-clip, gap-clip, clip-gap
  std::string effectId;   // "omfi:effect:SimpleMonoAudioDissolve", "Blend:Dissolve", ...
  bool drawn = false;     // a dissolve or wipe omfsrc knows; else a cut at `cutPoint`
  int64_t cutPoint = 0;   // edit units from the transition's start
  Value level;            // 0 → 1 linear unless the file says otherwise
  bool levelStored = false;
  int32_t wipeNumber = 0;  // SMPTE wipes
};

enum class EffectKind { FadeToBlack, Dissolve, Wipe, Speed, Repeat, Mixdown, Unknown };
const char* effectKindName(EffectKind kind);  // "fade_to_black", "dissolve", "wipe", "speed", "repeat", "mixdown", "unknown"
// What stands for an effect that is not drawn.
enum class EffectFallback { None, Rendering, Bypass };
const char* effectFallbackName(EffectFallback fallback);  // "none", "rendering", "bypass"
struct Effect {
  EffectKind kind = EffectKind::Unknown;
  std::string effectId;  // "omfi:effect:VideoSpeedControl", "Wipe:SMPTE:3", ...
  std::string name;      // EDEF EffectName, when stored
  bool drawn = false;
  EffectFallback fallback = EffectFallback::None;
  int32_t bypassArg = 0;   // the argument used for `Bypass`
  int32_t wipeNumber = 0;  // Wipe
  Rational speed{1, 1};    // Speed: output units per input unit as stored
  Value level;             // Dissolve / fade level when stored
};

enum class ItemKind { Clip, Gap, Transition, Effect, Timecode, Other };
const char* itemKindName(ItemKind kind);  // "clip", "gap", "transition", "effect", "timecode", "other"

struct Item {
  ItemKind kind = ItemKind::Other;
  std::string component;  // the stored class: "SCLP", "NEST", "TRAN", "FILL", "EFFE", "SLCT", ...
  int64_t position = 0;   // edit units of the track; a transition starts `length` before the end of
  int64_t length = 0;     // the item before it, and the item after it starts at the same place
  Clip clip;              // Clip; Effect: the input drawn or what stands for it
  Transition transition;  // Transition
  Effect effect;          // Effect
  std::optional<Timecode> timecode;  // Timecode: the start at position 0
  std::string reason;     // why the item cannot be followed (unknown class, bound reached, ...)
  // What a reader should know: "selector: the selected of 3 choices",
  // "unsupported effect ...: not drawn", "the clip asks for more than media
  // N holds: silence or black past its end", ...
  std::vector<std::string> notes;
};

struct Track {
  uint32_t trackId = 0;  // revision 2: TrackDesc TrackID; revision 1: LabelNumber
  bool hasTrackId = false;  // revision 2 slot with a TrackDesc, or revision 1 track
  std::string name;         // revision 2 TrackName ("" when none, always in revision 1)
  DataKind kind = DataKind::Other;
  std::string dataKindName;  // "omfi:data:Sound" ... or revision 1 "sound" / "picture" / ...
  Rational editRate{0, 1};
  int64_t length = 0;  // edit units: the end of the last item
  std::vector<Item> items;
  std::string reason;  // why it has no items ("an empty sequence", ...)
};

struct Composition {
  int index = 0;  // 1-based, in mob order
  std::string name;
  omfUID_t mobId{0, 0, 0};
  bool primary = false;  // named in the header's primary mobs (revision 2)
  Fade defaultFade;      // DefFadeLength / DefFadeType, counted at `defaultFadeEditUnit`
  Rational defaultFadeEditUnit{0, 1};
  std::vector<Track> tracks;
  // Every clip's media available, and no item that could not be followed
  // (compositions without clips count as available).
  bool allMediaAvailable() const;
  // The longest picture or sound track's length in seconds (any track's
  // when there is none).
  double durationSeconds() const;
};

struct CompositionSet {
  int32_t revision = 0;  // 1 (IMA included) or 2
  std::vector<Composition> compositions;
  bool truncated = false;  // kMaxItems reached: the rest is not listed
  const Composition* find(int index) const;
  // The indexes of the compositions that play catalogue media `mediaIndex`.
  std::vector<int> compositionsUsing(int mediaIndex) const;
};

// The mobs the walk needs, from a walk over the file's mobs that has already
// been made (the catalogue's), so the file's mob list is read once.
struct MobTable {
  std::vector<omfMobObj_t> compositionMobs;  // in mob order
  MobLookup findMob;                          // any mob by ID
};

// Reads every composition mob of `file`, resolving clips to `catalogue`'s
// media, through the mobs the catalogue's own walk kept (buildCatalogue's:
// the mob list is walked once per file); a catalogue made otherwise has the
// mob list walked here.  Fails only when the file cannot be walked at all (its revision or
// mob list cannot be read); everything inside a composition that cannot be
// read is an item with a reason.
Result<CompositionSet> readCompositions(omfHdl_t file, const MediaCatalogue& catalogue);
Result<CompositionSet> readCompositions(omfHdl_t file, const MediaCatalogue& catalogue, const MobTable& mobs);

}  // namespace omfsrc::composition
