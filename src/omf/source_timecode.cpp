#include "omf/source_timecode.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace omfsrc {

namespace {

// Property ids by revision (the toolkit's numbering).
constexpr omfProperty_t kSlots2 = 72;          // OMFI:MOBJ:Slots -> MSLT
constexpr omfProperty_t kSegment2 = 78;        // OMFI:MSLT:Segment
constexpr omfProperty_t kSlotEditRate2 = 79;   // OMFI:MSLT:EditRate
constexpr omfProperty_t kTracks1 = 117;        // OMFI:TRKG:Tracks -> TRAK
constexpr omfProperty_t kTrackComponent1 = 111;  // OMFI:TRAK:TrackComponent
constexpr omfProperty_t kEditRate1 = 25;       // OMFI:CPNT:EditRate, on each component
constexpr omfProperty_t kComponents2 = 94;     // OMFI:SEQU:Components
constexpr omfProperty_t kComponents1 = 93;     // OMFI:SEQU:Sequence
constexpr omfProperty_t kSourceId = 83;        // OMFI:SCLP:SourceID
constexpr omfProperty_t kSourcePosition1 = 85;  // OMFI:SCLP:SourcePosition (Long)
constexpr omfProperty_t kStartTime2 = 91;      // OMFI:SCLP:StartTime (Position32/64)
constexpr omfProperty_t kTccpFlags1 = 102;     // OMFI:TCCP:Flags (Long; bit 0: drop frame)
constexpr omfProperty_t kTccpFps = 103;        // OMFI:TCCP:FPS (Short / UInt16)
constexpr omfProperty_t kTccpStartTc1 = 104;   // OMFI:TCCP:StartTC (Long)
constexpr omfProperty_t kTccpStart2 = 105;     // OMFI:TCCP:Start (Position32/64)
constexpr omfProperty_t kTccpDrop2 = 106;      // OMFI:TCCP:Drop (Boolean)

// Bounds on what is read: positions beyond 2^40 edit units (over a thousand
// years at 25 fps) and frame rates beyond 1000 are not timecode.
constexpr int64_t kMaxPosition = int64_t{1} << 40;
constexpr uint32_t kMaxFps = 1000;

std::string classOf(omfHdl_t file, int32_t revision, omfObject_t object) {
  char id[5] = {};
  if (object == nullptr ||
      omfsReadClassID(file, object, revision == 2 ? OMOOBJObjClass : OMObjID, id) != 0)
    return {};
  return std::string(id, strnlen(id, 4));
}

bool usableRate(const omfRational_t& r) { return r.numerator > 0 && r.denominator > 0; }

// A slot's segment and edit rate.  Revision 1 keeps the rate on the
// component; revision 2 on the slot.
struct Slot {
  omfObject_t segment = nullptr;
  omfRational_t rate{0, 0};
};

std::vector<Slot> slotsOf(omfHdl_t file, int32_t revision, omfMobObj_t mob) {
  std::vector<Slot> slots;
  const omfProperty_t list = revision == 2 ? kSlots2 : kTracks1;
  const omfInt32 n = omfsLengthObjRefArray(file, mob, list);
  for (omfInt32 i = 1; i <= n; ++i) {
    omfObject_t slot = nullptr;
    Slot s;
    if (omfsGetNthObjRefArray(file, mob, list, &slot, i) != 0) continue;
    if (omfsReadObjRef(file, slot, revision == 2 ? kSegment2 : kTrackComponent1, &s.segment) != 0) continue;
    if (revision == 2) omfsReadRational(file, slot, kSlotEditRate2, &s.rate);
    else omfsReadExactEditRate(file, s.segment, kEditRate1, &s.rate);
    slots.push_back(s);
  }
  return slots;
}

// The segment itself when it is of class `cls`, else the first component of
// that class in a sequence.  Components before it are taken to start at 0:
// the first clip or timecode of a sequence is where the mob starts.
omfObject_t firstOfClass(omfHdl_t file, int32_t revision, omfObject_t segment, const char* cls) {
  const std::string own = classOf(file, revision, segment);
  if (own == cls) return segment;
  if (own != "SEQU") return nullptr;
  const omfProperty_t list = revision == 2 ? kComponents2 : kComponents1;
  const omfInt32 n = omfsLengthObjRefArray(file, segment, list);
  for (omfInt32 i = 1; i <= n; ++i) {
    omfObject_t part = nullptr;
    if (omfsGetNthObjRefArray(file, segment, list, &part, i) == 0 && classOf(file, revision, part) == cls)
      return part;
  }
  return nullptr;
}

// `position` edit units at `from` in units of `to`, rounded down.  Rates
// whose nominal frame rates agree (29.97 and 30) count the same units.
bool rescale(int64_t position, const omfRational_t& from, const omfRational_t& to, int64_t& out) {
  if (!usableRate(from) || !usableRate(to)) return false;
  const auto nominal = [](const omfRational_t& r) {
    return (int64_t{r.numerator} + r.denominator / 2) / r.denominator;
  };
  if (nominal(from) == nominal(to)) {
    out = position;
    return true;
  }
  const long double v = std::floor(static_cast<long double>(position) * to.numerator * from.denominator /
                                   (static_cast<long double>(from.numerator) * to.denominator));
  if (!(std::fabs(v) <= static_cast<long double>(kMaxPosition))) return false;
  out = static_cast<int64_t>(v);
  return true;
}

struct SourceClip {
  omfUID_t source{0, 0, 0};
  int64_t start = 0;
  omfRational_t rate{0, 0};
};

// The first slot of `mob` whose segment is (or begins with) a source clip
// naming a mob (a zero source ID ends a chain).
bool firstSourceClip(omfHdl_t file, int32_t revision, omfMobObj_t mob, SourceClip& clip) {
  for (const Slot& slot : slotsOf(file, revision, mob)) {
    omfObject_t sclp = firstOfClass(file, revision, slot.segment, "SCLP");
    if (sclp == nullptr) continue;
    omfUID_t id{0, 0, 0};
    if (omfsReadUID(file, sclp, kSourceId, &id) != 0 || (id.prefix == 0 && id.major == 0 && id.minor == 0))
      continue;
    omfLength_t start = 0;
    if (omfsReadLength(file, sclp, revision == 2 ? kStartTime2 : kSourcePosition1, &start) != 0) start = 0;
    if (start < -kMaxPosition || start > kMaxPosition || !usableRate(slot.rate)) return false;
    clip.source = id;
    clip.start = start;
    clip.rate = slot.rate;
    return true;
  }
  return false;
}

bool sameUid(const omfUID_t& a, const omfUID_t& b) {
  return a.prefix == b.prefix && a.major == b.major && a.minor == b.minor;
}

}  // namespace

std::string timecodeText(const Timecode& tc) {
  if (tc.fps == 0 || tc.frames < 0) return {};
  int64_t n = tc.frames;
  const bool drop = tc.drop && tc.fps % 30 == 0;
  if (drop) {
    // Frame count to frame number: put back the numbers skipped so far.
    const int64_t skipped = tc.fps / 15;                        // per minute
    const int64_t perMinute = int64_t{tc.fps} * 60 - skipped;   // counted frames a minute
    const int64_t perTenMinutes = int64_t{tc.fps} * 600 - 9 * skipped;
    const int64_t tens = n / perTenMinutes, rest = n % perTenMinutes;
    n += 9 * skipped * tens + (rest > skipped ? skipped * ((rest - skipped) / perMinute) : 0);
  }
  const int64_t fps = tc.fps;
  const int64_t ff = n % fps, ss = n / fps % 60, mm = n / (fps * 60) % 60, hh = n / (fps * 3600) % 24;
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld%c%02lld", static_cast<long long>(hh),
                static_cast<long long>(mm), static_cast<long long>(ss), drop ? ';' : ':',
                static_cast<long long>(ff));
  return text;
}

std::optional<Timecode> timecodeAfter(const Timecode& start, int64_t editUnits, omfRational_t rate) {
  int64_t frames = 0;
  if (start.fps == 0 || start.fps > kMaxFps || editUnits < -kMaxPosition || editUnits > kMaxPosition ||
      !rescale(editUnits, rate, omfRational_t{static_cast<int32_t>(start.fps), 1}, frames))
    return std::nullopt;
  Timecode tc = start;
  tc.frames += frames;
  if (tc.frames < 0 || tc.frames > kMaxPosition) return std::nullopt;
  return tc;
}

std::optional<Timecode> ownTimecode(omfHdl_t file, int32_t revision, omfMobObj_t mob) {
  for (const Slot& slot : slotsOf(file, revision, mob)) {
    omfObject_t tccp = firstOfClass(file, revision, slot.segment, "TCCP");
    if (tccp == nullptr) continue;
    Timecode tc;
    uint16_t fps = 0;
    omfLength_t start = 0;
    if (omfsReadUInt16(file, tccp, kTccpFps, &fps) != 0 || fps == 0 || fps > kMaxFps) return std::nullopt;
    if (omfsReadLength(file, tccp, revision == 2 ? kTccpStart2 : kTccpStartTc1, &start) != 0 ||
        start < 0 || start > kMaxPosition)
      return std::nullopt;
    if (revision == 2) {
      omfBool drop = false;
      tc.drop = omfsReadBoolean(file, tccp, kTccpDrop2, &drop) == 0 && drop;
    } else {
      omfInt32 flags = 0;
      tc.drop = omfsReadInt32(file, tccp, kTccpFlags1, &flags) == 0 && (flags & 1) != 0;
    }
    tc.fps = fps;
    tc.frames = start;
    return tc;
  }
  return std::nullopt;
}

std::optional<Timecode> sourceTimecode(omfHdl_t file, int32_t revision, omfMobObj_t fileMob,
                                       const MobLookup& findMob) {
  std::vector<omfUID_t> visited;
  omfUID_t id{0, 0, 0};
  if (omfiMobGetMobID(file, fileMob, &id) == 0) visited.push_back(id);
  omfMobObj_t mob = fileMob;
  int64_t position = 0;        // the first frame's position in `mob`
  omfRational_t rate{0, 0};   // ... in units of this rate (none at the file mob)
  for (int step = 0; step < kMaxChainMobs; ++step) {
    SourceClip clip;
    if (!firstSourceClip(file, revision, mob, clip)) return std::nullopt;
    int64_t offset = 0;
    if (usableRate(rate) && !rescale(position, rate, clip.rate, offset)) return std::nullopt;
    position = clip.start + offset;
    rate = clip.rate;
    for (const omfUID_t& seen : visited)
      if (sameUid(seen, clip.source)) return std::nullopt;  // the chain loops
    visited.push_back(clip.source);
    mob = findMob(clip.source);
    if (mob == nullptr) return std::nullopt;
    if (std::optional<Timecode> tc = ownTimecode(file, revision, mob)) {
      int64_t frames = 0;
      const omfRational_t fps{static_cast<int32_t>(tc->fps), 1};
      if (!rescale(position, rate, fps, frames)) return std::nullopt;
      tc->frames += frames;
      if (tc->frames < 0) return std::nullopt;
      return tc;
    }
  }
  return std::nullopt;
}

}  // namespace omfsrc
