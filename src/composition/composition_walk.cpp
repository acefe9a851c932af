// The walk over a file's composition mobs: each track's sequence into items,
// each clip through master mobs, media groups and nested compositions down
// to a file mob of the catalogue.
//
// Both revisions share the walk; what differs is named per revision where it
// is read (revision 1 keeps lengths on CLIP/TRKG, edit rates and track kinds
// on every component, and tracks by (label, kind); revision 2 keeps them on
// the slot and the component's data kind).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "composition/composition.h"

namespace omfsrc::composition {

namespace {

// Property ids (the toolkit's numbering; the stored name differs by revision).
constexpr omfProperty_t kTrackKind1 = 24;       // OMFI:CPNT:TrackKind
constexpr omfProperty_t kEditRate1 = 25;        // OMFI:CPNT:EditRate
constexpr omfProperty_t kCpntName1 = 26;        // OMFI:CPNT:Name
constexpr omfProperty_t kEffectId1 = 27;        // OMFI:CPNT:EffectID
constexpr omfProperty_t kDataKind2 = 30;        // OMFI:CPNT:DataKind
constexpr omfProperty_t kLength2 = 31;          // OMFI:CPNT:Length
constexpr omfProperty_t kDataKindId = 32;       // OMFI:DDEF:DataKindID
constexpr omfProperty_t kClipLength1 = 18;      // OMFI:CLIP:Length
constexpr omfProperty_t kMobName2 = 71;         // OMFI:MOBJ:Name
constexpr omfProperty_t kSlots2 = 72;           // OMFI:MOBJ:Slots
constexpr omfProperty_t kDefFadeLength = 75;    // OMFI:CMOB:DefFadeLength
constexpr omfProperty_t kDefFadeType = 76;      // OMFI:CMOB:DefFadeType
constexpr omfProperty_t kDefFadeEditUnit = 77;  // OMFI:CMOB:DefFadeEditUnit
constexpr omfProperty_t kSegment2 = 78;         // OMFI:MSLT:Segment
constexpr omfProperty_t kSlotEditRate2 = 79;    // OMFI:MSLT:EditRate
constexpr omfProperty_t kTrackDesc2 = 80;       // OMFI:MSLT:TrackDesc
constexpr omfProperty_t kSourceId = 83;         // OMFI:SCLP:SourceID
constexpr omfProperty_t kSourceTrack1 = 84;     // OMFI:SCLP:SourceTrack
constexpr omfProperty_t kSourcePosition1 = 85;  // OMFI:SCLP:SourcePosition
constexpr omfProperty_t kFadeInLength = 86;     // OMFI:SCLP:FadeInLength
constexpr omfProperty_t kFadeInType = 87;
constexpr omfProperty_t kFadeOutLength = 88;
constexpr omfProperty_t kFadeOutType = 89;
constexpr omfProperty_t kSourceTrackId2 = 90;   // OMFI:SCLP:SourceTrackID
constexpr omfProperty_t kStartTime2 = 91;       // OMFI:SCLP:StartTime
constexpr omfProperty_t kSequence1 = 93;        // OMFI:SEQU:Sequence
constexpr omfProperty_t kComponents2 = 94;      // OMFI:SEQU:Components
constexpr omfProperty_t kSelectedTrack1 = 97;   // OMFI:SLCT:SelectedTrack
constexpr omfProperty_t kSpeedNum1 = 99;        // OMFI:SPED:Numerator
constexpr omfProperty_t kSpeedDen1 = 100;       // OMFI:SPED:Denominator
// The TCCP properties: revision 1 keeps a flags word, whose low bit marks drop frame, and a
// StartTC; revision 2 keeps Start and Drop; FPS is shared by both.
constexpr omfProperty_t kTccpFlags1 = 102;
constexpr omfProperty_t kTccpFps = 103;
constexpr omfProperty_t kTccpStartTc1 = 104;
constexpr omfProperty_t kTccpStart2 = 105;
constexpr omfProperty_t kTccpDrop2 = 106;
constexpr omfProperty_t kLabel1 = 108;          // OMFI:TRAK:LabelNumber
constexpr omfProperty_t kTrackComponent1 = 111;  // OMFI:TRAK:TrackComponent
constexpr omfProperty_t kCutPoint = 113;        // OMFI:TRAN:CutPoint
constexpr omfProperty_t kTranEffect2 = 114;     // OMFI:TRAN:Effect
constexpr omfProperty_t kGroupLength1 = 116;    // OMFI:TRKG:GroupLength
constexpr omfProperty_t kTracks1 = 117;         // OMFI:TRKG:Tracks
constexpr omfProperty_t kPrimaryMobs2 = 130;    // OMFI:HEAD:PrimaryMobs
constexpr omfProperty_t kEffectKind = 131;      // OMFI:EFFE:EffectKind
constexpr omfProperty_t kEffectSlots = 132;     // OMFI:EFFE:EffectSlots
constexpr omfProperty_t kBypassOverride = 133;  // OMFI:EFFE:BypassOverride
constexpr omfProperty_t kFinalRendering = 134;  // OMFI:EFFE:FinalRendering
constexpr omfProperty_t kWorkingRendering = 135;
constexpr omfProperty_t kArgId = 136;           // OMFI:ESLT:ArgID
constexpr omfProperty_t kArgValue = 137;        // OMFI:ESLT:ArgValue
constexpr omfProperty_t kEdefEffectId = 138;    // OMFI:EDEF:EffectID
constexpr omfProperty_t kEdefName = 139;        // OMFI:EDEF:EffectName
constexpr omfProperty_t kEdefBypass = 141;      // OMFI:EDEF:Bypass
constexpr omfProperty_t kCvalValue = 143;       // OMFI:CVAL:Value
constexpr omfProperty_t kInterpolation = 144;   // OMFI:VVAL:Interpolation
constexpr omfProperty_t kPointList = 145;       // OMFI:VVAL:PointList
constexpr omfProperty_t kCtlpTime = 146;        // OMFI:CTLP:Time
constexpr omfProperty_t kCtlpDataKind = 147;    // OMFI:CTLP:DataKind
constexpr omfProperty_t kCtlpValue = 148;       // OMFI:CTLP:Value
constexpr omfProperty_t kNestSlots = 150;       // OMFI:NEST:Slots
constexpr omfProperty_t kRelativeScope = 151;   // OMFI:SREF:RelativeScope
constexpr omfProperty_t kRelativeSlot = 152;    // OMFI:SREF:RelativeSlot
constexpr omfProperty_t kSelected2 = 153;       // OMFI:SLCT:Selected
constexpr omfProperty_t kAlternates2 = 154;     // OMFI:SLCT:Alternates
constexpr omfProperty_t kChoices = 169;         // OMFI:MGRP:Choices
constexpr omfProperty_t kTrackId2 = 179;        // OMFI:TRKD:TrackID
constexpr omfProperty_t kTrackName2 = 180;      // OMFI:TRKD:TrackName

// Argument IDs of an effect's slots.
constexpr int64_t kInputA = -1;
// Negative argument IDs name an effect's inputs and its level; the positive ID 1 holds its
// parameter, such as a gain's multiplier, a pan's position or a wipe's number.
constexpr int64_t kInputB = -2;
constexpr int64_t kLevel = -3;

// Positions beyond 2^50 edit units (over a million years of 48 kHz samples)
// are not a timeline: such a value is read as unusable.
constexpr int64_t kMaxPosition = int64_t{1} << 50;

// Components visited at most while reading one file (see Walker::step).
constexpr size_t kMaxSteps = 16 * kMaxItems;

// zeroUid marks the source IDs treated as naming no source, both in a composition's clips and in
// the mobs they lead through.
bool sameUid(const omfUID_t& a, const omfUID_t& b) {
  return a.prefix == b.prefix && a.major == b.major && a.minor == b.minor;
}
bool zeroUid(const omfUID_t& a) { return a.prefix == 0 && a.major == 0 && a.minor == 0; }

// Mob IDs appear in reasons as "(prefix, major, minor)" in decimal.
std::string uidText(const omfUID_t& id) {
  return "(" + std::to_string(id.prefix) + ", " + std::to_string(id.major) + ", " + std::to_string(id.minor) + ")";
}


// One enclosing nested scope: its slots, and the slot being evaluated.
struct Scope {
  // slots holds a NEST's slots in stored order; current is the slot being resolved, and a scope
  // reference may only reach slots before it.
  std::vector<omfObject_t> slots;
  size_t current = 0;
};

// What a clip asks of its source, counted at `rate`.
struct SourceRequest {
  // The mob and track that follow() looks up; the track is matched by findTrack().
  omfUID_t mobId{0, 0, 0};
  uint32_t track = 0;
  int32_t trackKind1 = 0;  // revision 1: the kind of the track asked for
  int64_t offset = 0;      // at `rate`
  int64_t length = 0;      // at `rate`
  Rational rate{0, 1};
};

// One Walker reads a whole file: its item and step counters and the set's truncated flag are
// shared by every composition, so the bounds apply to the whole file, not to each composition.
class Walker {
 public:
  Walker(omfHdl_t file, int32_t revision, const MediaCatalogue& catalogue, const MobLookup& findMob, CompositionSet& set)
      : file_(file), rev2_(revision == 2), catalogue_(catalogue), findMob_(findMob), set_(set) {
    // Catalogue entries are indexed by file mob ID, so follow() finds a file mob's media in one
    // lookup; when two entries share a mob, emplace keeps the first.
    for (const MediaEntry& e : catalogue_.media) mediaByMob_.emplace(e.mobId, &e);
  }

  Composition readComposition(omfMobObj_t mob, int index, const std::vector<omfUID_t>& primaries) {
    Composition c;
    c.index = index;
    // Revision 1 has no mob name property, so the CPNT name property is read from the mob instead.
    c.name = readString(mob, rev2_ ? kMobName2 : kCpntName1);
    omfiMobGetMobID(file_, mob, &c.mobId);
    // Revision 1 passes an empty primaries list, so no revision-1 composition is ever marked
    // primary.
    for (const omfUID_t& p : primaries) c.primary = c.primary || sameUid(p, c.mobId);
    if (rev2_) {
      // The default fade is kept only when its length is positive and below kMaxPosition; a
      // missing type gives 0, and a missing edit unit gives 0/1, which walkTrack then treats as
      // track units.
      if (auto len = readInt(mob, kDefFadeLength); len && *len > 0 && *len < kMaxPosition) {
        c.defaultFade.length = *len;
        c.defaultFade.type = static_cast<int32_t>(readInt(mob, kDefFadeType).value_or(0));
        c.defaultFade.source = FadeSource::MobDefault;
        c.defaultFadeEditUnit = readRational(mob, kDefFadeEditUnit).value_or(Rational{0, 1});
      }
    }
    // path_ starts with the composition's own ID, so a clip that leads back to it is reported as a
    // cycle.
    path_.assign(1, c.mobId);
    // Once an earlier track has truncated the set, the remaining tracks are left out entirely
    // rather than listed empty.
    for (omfObject_t slot : refArray(mob, rev2_ ? kSlots2 : kTracks1)) {
      if (set_.truncated) break;
      Track t;
      omfObject_t segment = nullptr;
      if (rev2_) {
        omfObject_t desc = readRef(slot, kTrackDesc2);
        if (desc == nullptr) continue;  // not a track: reached through scope references only
        t.hasTrackId = true;
        t.trackId = static_cast<uint32_t>(readInt(desc, kTrackId2).value_or(0));
        t.name = readString(desc, kTrackName2);
        t.editRate = readRational(slot, kSlotEditRate2).value_or(Rational{0, 1});
        segment = readRef(slot, kSegment2);
      } else {
        segment = readRef(slot, kTrackComponent1);
        t.hasTrackId = true;
        t.trackId = static_cast<uint32_t>(readInt(slot, kLabel1).value_or(0));
        // Revision 1 keeps the edit rate on the track's component, not on the track itself.
        t.editRate = readRational(segment, kEditRate1).value_or(Rational{0, 1});
      }
      dataKindOf(segment, t.kind, t.dataKindName);
      walkTrack(segment, t, c);
      c.tracks.push_back(std::move(t));
    }
    return c;
  }

 private:
  // ---- reading values -------------------------------------------------------

  std::string classOf(omfObject_t o) {
    if (o == nullptr) return {};
    char id[5] = {};
    // The class ID is read under a different property in each revision; a failed read gives "",
    // which resolve() reports as a reference to an object the file does not hold.
    if (omfsReadClassID(file_, o, rev2_ ? OMOOBJObjClass : OMObjID, id) != 0) return {};
    return std::string(id, strnlen(id, 4));
  }

  std::string readString(omfObject_t o, omfProperty_t p) {
    // An absent or empty property gives "" without any read.
    if (o == nullptr || omfsLengthString(file_, o, p) <= 0) return {};
    char text[512] = {};
    if (omfsReadString(file_, o, p, text, sizeof text) != 0) return {};
    return text;
  }

  // Any stored integer width: lengths and positions (4 or 8 bytes), Int32
  // and the enums stored like it, 2-byte Shorts and UInt16s.
  std::optional<int64_t> readInt(omfObject_t o, omfProperty_t p) {
    if (o == nullptr) return std::nullopt;
    omfLength_t len = 0;
    // The widths are tried widest first, and a property that reads as none of the three gives
    // none. A UInt16 is reinterpreted as signed, so a stored 65535 reads as -1.
    if (omfsReadLength(file_, o, p, &len) == 0) return len;
    omfInt32 i = 0;
    if (omfsReadInt32(file_, o, p, &i) == 0) return i;
    uint16_t s = 0;
    if (omfsReadUInt16(file_, o, p, &s) == 0) return static_cast<int16_t>(s);
    return std::nullopt;
  }

  std::optional<Rational> readRational(omfObject_t o, omfProperty_t p) {
    omfRational_t r{0, 0};
    if (o == nullptr || omfsReadRational(file_, o, p, &r) != 0) return std::nullopt;
    // The stored pair is kept unreduced and unchecked; a zero denominator survives as a Rational
    // whose usable() is false.
    return Rational{r.numerator, r.denominator};
  }

  omfObject_t readRef(omfObject_t o, omfProperty_t p) {
    omfObject_t r = nullptr;
    // A null object and a failed read both give null, so chains such as readRef(readRef(...)) need
    // no check between the steps.
    if (o == nullptr || omfsReadObjRef(file_, o, p, &r) != 0) return nullptr;
    return r;
  }

  std::vector<omfObject_t> refArray(omfObject_t o, omfProperty_t p) {
    std::vector<omfObject_t> out;
    if (o == nullptr) return out;
    const omfInt32 n = omfsLengthObjRefArray(file_, o, p);
    // Elements are numbered from 1. Each element costs a step, and the loop stops once the list
    // holds more than kMaxItems entries or the step budget is gone. Null or unreadable entries are
    // dropped, so an index into the result need not match the stored index.
    for (omfInt32 i = 1; i <= n && out.size() <= kMaxItems && step(); ++i) {
      omfObject_t e = nullptr;
      if (omfsGetNthObjRefArray(file_, o, p, &e, i) == 0 && e != nullptr) out.push_back(e);
    }
    return out;
  }

  std::string dataKindId(omfObject_t ddef) { return readString(ddef, kDataKindId); }

  // A data value (CVAL:Value, CTLP:Value) of a numeric data kind, as a rational.
  std::optional<Rational> readDataValue(omfObject_t o, omfProperty_t p, omfObject_t ddef) {
    const std::string kind = dataKindId(ddef);
    uint8_t b[8] = {};
    omfUInt32 got = 0;
    // At most 8 bytes are read, and `got` says how many arrived; each kind below needs its full
    // width, or no value is given.
    omfsReadDataValue(file_, o, p, ddef, b, 0, sizeof b, &got);
    auto i32 = [&](int at) {
      int32_t v;
      std::memcpy(&v, b + at, 4);
      return v;
    };
    // The bytes are taken as host-order integers. Example: a Rational stored as 1 and 2 gives 1/2,
    // and a Boolean becomes 0/1 or 1/1.
    if (kind == "omfi:data:Rational" && got >= 8) return Rational{i32(0), i32(4)};
    if ((kind == "omfi:data:Int32" || kind == "omfi:data:UInt32") && got >= 4) return Rational{i32(0), 1};
    if ((kind == "omfi:data:Int16" || kind == "omfi:data:UInt16") && got >= 2) {
      int16_t v;
      std::memcpy(&v, b, 2);
      return Rational{v, 1};
    }
    if (kind == "omfi:data:Boolean" && got >= 1) return Rational{b[0] != 0 ? 1 : 0, 1};
    return std::nullopt;
  }

  // A CVAL or VVAL.
  std::optional<Value> readValue(omfObject_t seg) {
    const std::string cls = classOf(seg);
    Value v;
    if (cls == "CVAL") {
      // A constant's data kind comes from its own DataKind property.
      auto r = readDataValue(seg, kCvalValue, readRef(seg, kDataKind2));
      if (!r) return std::nullopt;
      v.constant = *r;
      return v;
    }
    if (cls == "VVAL") {
      v.varying = true;
      // A missing interpolation reads as 2, that is, linear.
      const int64_t interp = readInt(seg, kInterpolation).value_or(2);
      v.interpolation = interp == 1 ? Interpolation::Constant : interp == 2 ? Interpolation::Linear : Interpolation::Other;
      omfObject_t kind = readRef(seg, kDataKind2);
      for (omfObject_t cp : refArray(seg, kPointList)) {
        ControlPoint point;
        point.time = readRational(cp, kCtlpTime).value_or(Rational{0, 1});
        omfObject_t pk = readRef(cp, kCtlpDataKind);
        // A point may name its own data kind, and otherwise the VVAL's is used; a point whose
        // value does not read as a number is dropped, so the list can be shorter than stored.
        auto val = readDataValue(cp, kCtlpValue, pk != nullptr ? pk : kind);
        if (!val) continue;
        point.value = *val;
        v.points.push_back(point);
      }
      return v;
    }
    return std::nullopt;
  }

  void dataKindOf(omfObject_t seg, DataKind& kind, std::string& name) {
    if (rev2_) {
      // Revision 2 names data kinds by DDEF strings; PictureWithMatte counts as picture and
      // StereoSound as sound.
      name = dataKindId(readRef(seg, kDataKind2));
      if (name == "omfi:data:Picture" || name == "omfi:data:PictureWithMatte") kind = DataKind::Picture;
      else if (name == "omfi:data:Sound" || name == "omfi:data:StereoSound") kind = DataKind::Sound;
      else if (name == "omfi:data:Timecode") kind = DataKind::Timecode;
      else kind = DataKind::Other;
      return;
    }
    // Revision 1 stores a TrackKind number; 4 keeps the name "edgecode" but is DataKind::Other,
    // and a missing kind reads as 0, which is "other".
    switch (readInt(seg, kTrackKind1).value_or(0)) {
      case 1: kind = DataKind::Picture; name = "picture"; break;
      case 2: kind = DataKind::Sound; name = "sound"; break;
      case 3: kind = DataKind::Timecode; name = "timecode"; break;
      case 4: kind = DataKind::Other; name = "edgecode"; break;
      default: kind = DataKind::Other; name = "other"; break;
    }
  }

  // A component's length; a revision-1 sequence stores none and has the
  // length of its components.
  int64_t lengthOf(omfObject_t o, const std::string& cls) {
    std::optional<int64_t> len;
    if (rev2_) len = readInt(o, kLength2);
    else if (cls == "SEQU") return sequenceLength(o);
    else {
      // Revision 1 tries the CLIP length first and then a track group's length.
      len = readInt(o, kClipLength1);
      if (!len) len = readInt(o, kGroupLength1);
    }
    // A missing, negative or oversized length becomes 0, so a bad length never moves later
    // positions.
    if (!len || *len < 0 || *len > kMaxPosition) return 0;
    return *len;
  }

  // Uses the same position arithmetic as walkTrack: a transition pulls the position back by its
  // length, floored at 0, and any other component pushes it forward, capped at kMaxPosition; the
  // result is the furthest point reached. Example: clip 100, transition 20, clip 50 gives 100, 80,
  // 130, so 130.
  int64_t sequenceLength(omfObject_t seq) {
    int64_t pos = 0, end = 0;
    for (omfObject_t part : refArray(seq, rev2_ ? kComponents2 : kSequence1)) {
      const std::string cls = classOf(part);
      if (cls == "SEQU") continue;  // a sequence inside a sequence is not a timeline shape writers use
      const int64_t len = lengthOf(part, cls);
      if (cls == "TRAN") pos = std::max<int64_t>(0, pos - len);
      else pos = std::min(kMaxPosition, pos + len);
      end = std::max(end, pos);
    }
    return end;
  }

  // Every component visited costs a step: a file can make the walk visit the
  // same components again and again (many clips of one long nested
  // composition, media groups tried one after another), so the work, not
  // only what is listed, is bounded.
  bool step() {
    // Past kMaxSteps the set is marked truncated and every later step fails too, so the whole walk
    // winds down, not just the current branch.
    if (++steps_ > kMaxSteps) set_.truncated = true;
    return !set_.truncated;
  }

  bool countItem() {
    // Items and media spans count against the same kMaxItems; reaching it marks the set truncated,
    // and from then on step() fails as well.
    if (items_ >= kMaxItems) {
      set_.truncated = true;
      return false;
    }
    ++items_;
    return true;
  }

  // ---- tracks ---------------------------------------------------------------

  void walkTrack(omfObject_t segment, Track& t, const Composition& c) {
    if (segment == nullptr) {
      t.reason = "the track has no segment";
      return;
    }
    std::vector<omfObject_t> parts;
    // A segment that is not a sequence becomes a single item covering the whole track.
    if (classOf(segment) == "SEQU") {
      parts = refArray(segment, rev2_ ? kComponents2 : kSequence1);
      if (parts.empty()) t.reason = "an empty sequence";
    } else {
      parts.push_back(segment);
    }
    int64_t pos = 0;
    for (omfObject_t part : parts) {
      // When the item bound is reached, the track keeps the items read so far and skips the fade
      // passes below.
      if (!countItem()) return;
      Item item;
      item.component = classOf(part);
      item.length = lengthOf(part, item.component);
      if (item.component == "TRAN") {
        // A transition overlaps the item before it: it starts its own length before the current
        // position and does not advance it. Example: a clip at 0 for 100 and a transition of 20
        // put the transition at 80, and the next clip also starts at 80.
        pos = std::max<int64_t>(0, pos - item.length);
        item.position = pos;
        readTransition(part, item);
      } else {
        item.position = pos;
        // Each item starts with no enclosing scopes, so a scope reference never reaches across
        // items.
        std::vector<Scope> scopes;
        resolve(part, item, scopes, 0, 0, t.editRate, t.kind);
        pos = std::min(kMaxPosition, pos + item.length);
      }
      // The track's length is the furthest item end, which a transition never extends past the
      // item before it.
      t.length = std::max(t.length, item.position + item.length);
      t.items.push_back(std::move(item));
    }
    // Fades: the composition's default first, then transitions next to gaps.
    if (t.kind == DataKind::Sound && c.defaultFade.length > 0) {
      auto len = convertPosition(c.defaultFade.length, c.defaultFadeEditUnit, t.editRate);
      // When the mob's fade unit is missing or zero, the stored length is taken as already in
      // track units. Example: 480 at 48000/1 on a 24/1 track is 11520/48000, which rounds up to 1
      // unit.
      if (!c.defaultFadeEditUnit.usable() || c.defaultFadeEditUnit.num == 0) len = c.defaultFade.length;
      for (Item& i : t.items) {
        // Only plain clips take the default, and only when the clip stored no fade property at
        // all; a clip that stored a zero fade has source Clip and keeps it. A failed conversion
        // gives no default.
        if (i.kind != ItemKind::Clip || !len) continue;
        if (i.clip.fadeIn.source == FadeSource::None) i.clip.fadeIn = {*len, c.defaultFade.type, FadeSource::MobDefault};
        if (i.clip.fadeOut.source == FadeSource::None) i.clip.fadeOut = {*len, c.defaultFade.type, FadeSource::MobDefault};
      }
    }
    // Runs after the defaults, so a fade that comes from a transition replaces a default fade on
    // its neighbour.
    for (size_t i = 0; i < t.items.size(); ++i) {
      Item& tr = t.items[i];
      if (tr.kind != ItemKind::Transition) continue;
      Item* before = i > 0 ? &t.items[i - 1] : nullptr;
      Item* after = i + 1 < t.items.size() ? &t.items[i + 1] : nullptr;
      auto isClip = [](const Item* x) { return x != nullptr && (x->kind == ItemKind::Clip || x->kind == ItemKind::Effect); };
      // Either end of the track counts as a gap, so a transition at the very start fades in the
      // clip after it.
      auto isGap = [](const Item* x) { return x == nullptr || x->kind == ItemKind::Gap; };
      // A dissolve is linear in amplitude; a wipe is no fade, and a
      // transition omfsrc does not draw is a cut at its cut point: neither
      // gives its neighbours a fade.
      const bool fade = tr.transition.drawn && tr.transition.effectId.find("Wipe") == std::string::npos;
      // A transition between two clips is a crossfade and sets no fades; a transition fade always
      // has type 1, linear amplitude, and the transition's length. Neighbours that are neither
      // clip nor gap, such as another transition, leave the kind Other.
      if (isClip(before) && isClip(after)) {
        tr.transition.kind = TransitionKind::Crossfade;
      } else if (isGap(before) && isClip(after)) {
        tr.transition.kind = TransitionKind::FadeIn;
        if (fade) after->clip.fadeIn = {tr.length, 1, FadeSource::Transition};
      } else if (isClip(before) && isGap(after)) {
        tr.transition.kind = TransitionKind::FadeOut;
        if (fade) before->clip.fadeOut = {tr.length, 1, FadeSource::Transition};
      }
    }
  }

  void readTransition(omfObject_t tran, Item& item) {
    item.kind = ItemKind::Transition;
    Transition& t = item.transition;
    // A missing cut point defaults to the middle, and any value is clamped into [0, length].
    // Example: length 30 with no CutPoint gives 15; a stored 45 becomes 30.
    t.cutPoint = std::clamp<int64_t>(readInt(tran, kCutPoint).value_or(item.length / 2), 0, item.length);
    t.level.varying = true;
    // The level defaults to a linear ramp from 0 at the start to 1 at the end; levelStored records
    // whether the file replaced it.
    t.level.points = {{Rational{0, 1}, Rational{0, 1}}, {Rational{1, 1}, Rational{1, 1}}};
    if (!rev2_) {
      t.effectId = readString(tran, kEffectId1);
      // Revision 1 knows transitions by their EffectID string: the blend dissolve and SMPTE wipes
      // are drawn, and the wipe number is the text after the 11-character prefix, where atoi gives
      // 0 when no number follows.
      t.drawn = t.effectId == "Blend:Dissolve";
      if (t.effectId.rfind("Wipe:SMPTE:", 0) == 0) {
        t.wipeNumber = std::atoi(t.effectId.c_str() + 11);
        t.drawn = true;
      }
      return;
    }
    // Revision 2 reaches the effect ID through TRAN:Effect and then its definition; any missing
    // link gives an empty ID, and the transition is not drawn.
    omfObject_t effect = readRef(tran, kTranEffect2);
    omfObject_t edef = readRef(effect, kEffectKind);
    t.effectId = readString(edef, kEdefEffectId);
    static const char* const kDissolves[] = {"omfi:effect:MonoAudioDissolve", "omfi:effect:SimpleMonoAudioDissolve",
                                             "omfi:effect:StereoAudioDissolve", "omfi:effect:SimpleStereoAudioDissolve",
                                             "omfi:effect:SimpleStereoAudioDissoolve", "omfi:effect:VideoDissolve"};
    for (const char* d : kDissolves) t.drawn = t.drawn || t.effectId == d;
    for (omfObject_t slot : refArray(effect, kEffectSlots)) {
      const int64_t arg = readInt(slot, kArgId).value_or(0);
      omfObject_t value = readRef(slot, kArgValue);
      if (arg == kLevel) {
        // The level replaces the default ramp only when it reads as a CVAL or a VVAL.
        if (auto v = readValue(value)) {
          t.level = *v;
          t.levelStored = true;
        }
      } else if (arg == 1 && t.effectId == "omfi:effect:SMPTEVideoWipe") {
        // A wipe's number is argument 1 and is taken only from a constant, keeping the numerator
        // whatever the denominator.
        if (auto v = readValue(value); v && !v->varying) t.wipeNumber = static_cast<int32_t>(v->constant.num);
      }
    }
    if (t.effectId == "omfi:effect:SMPTEVideoWipe") t.drawn = true;
    if (!t.drawn) item.notes.push_back("unsupported transition effect " + (t.effectId.empty() ? std::string("(none)") : t.effectId) + ": a cut at the cut point");
  }

  // ---- segments -------------------------------------------------------------

  // Fills `item` from segment `seg`, which plays at track position
  // item.position for item.length units; `skip` units of the segment come
  // before that (non-zero when a nested composition's clip starts inside it).
  void resolve(omfObject_t seg, Item& item, std::vector<Scope>& scopes, int depth, int64_t skip,
               const Rational& rate, DataKind kind) {
    // Each call costs a step; when the budget is gone the item is left as it is, with no reason
    // added.
    if (!step()) return;
    if (depth > kMaxDepth) {
      item.reason = "nested deeper than " + std::to_string(kMaxDepth) + " levels";
      return;
    }
    const std::string cls = classOf(seg);
    // classOf gives "" for both null and unreadable objects, so both end here.
    if (seg == nullptr || cls.empty()) {
      item.reason = "a reference to an object the file does not hold";
      return;
    }
    if (cls == "SCLP") {
      item.kind = ItemKind::Clip;
      readClip(seg, item, skip, rate, kind, depth);
    } else if (cls == "FILL") {
      // A fill marks a gap only when nothing around it has already set the item's kind.
      if (item.kind == ItemKind::Other) item.kind = ItemKind::Gap;
    } else if (cls == "NEST") {
      Scope scope;
      scope.slots = refArray(seg, kNestSlots);
      if (scope.slots.empty()) {
        item.reason = "an empty nested scope";
        return;
      }
      // A nested scope plays its last slot, and the earlier slots are reachable only through scope
      // references; the scope is popped afterwards, so later items never see it.
      scope.current = scope.slots.size() - 1;
      omfObject_t last = scope.slots.back();
      scopes.push_back(std::move(scope));
      resolve(last, item, scopes, depth + 1, skip, rate, kind);
      scopes.pop_back();
      // The innermost wrapper wins: a NEST around a selector around a clip reports "SLCT".
      if (item.clip.wrapper.empty()) item.clip.wrapper = "NEST";
    } else if (cls == "SREF") {
      const int64_t relScope = readInt(seg, kRelativeScope).value_or(-1);
      const int64_t relSlot = readInt(seg, kRelativeSlot).value_or(-1);
      // RelativeScope 0 is the innermost enclosing scope and 1 the one around it; RelativeSlot
      // counts back from that scope's current slot. Example: with three scopes, RelativeScope 1
      // and RelativeSlot 2 when the middle scope's current is 3 resolve its slot 1.
      if (relScope < 0 || static_cast<size_t>(relScope) >= scopes.size()) {
        item.reason = "a scope reference to scope " + std::to_string(relScope) + ", which does not enclose it";
        return;
      }
      const size_t at = scopes.size() - 1 - static_cast<size_t>(relScope);
      if (relSlot <= 0 || static_cast<size_t>(relSlot) > scopes[at].current) {
        item.reason = "a scope reference to slot " + std::to_string(relSlot) + " back, which is not there";
        return;
      }
      // The referenced slot is resolved with only the scopes that enclose it, and with its scope's
      // current moved back to it, so references inside it count from its own place. Working on a
      // copy leaves the caller's scopes unchanged.
      std::vector<Scope> inner(scopes.begin(), scopes.begin() + static_cast<std::ptrdiff_t>(at) + 1);
      inner.back().current -= static_cast<size_t>(relSlot);
      resolve(inner.back().slots[inner.back().current], item, inner, depth + 1, skip, rate, kind);
    } else if (cls == "SLCT") {
      if (rev2_) {
        // Revision 2 follows the selected segment, and the note counts the alternates plus the
        // selected one.
        const size_t alternates = refArray(seg, kAlternates2).size();
        resolve(readRef(seg, kSelected2), item, scopes, depth + 1, skip, rate, kind);
        item.notes.push_back("selector: the selected of " + std::to_string(alternates + 1) + " choices");
      } else {
        // Revision 1 picks the track whose label equals SelectedTrack, 1 when absent. With several
        // matches the last wins; with none, the null choice is reported by the resolve() call
        // below as a reference to nothing.
        const int64_t selected = readInt(seg, kSelectedTrack1).value_or(1);
        omfObject_t chosen = nullptr;
        for (omfObject_t track : refArray(seg, kTracks1))
          if (readInt(track, kLabel1).value_or(0) == selected) chosen = readRef(track, kTrackComponent1);
        resolve(chosen, item, scopes, depth + 1, skip, rate, kind);
        item.notes.push_back("selector: track " + std::to_string(selected));
      }
      if (item.clip.wrapper.empty()) item.clip.wrapper = "SLCT";
    } else if (cls == "EFFE") {
      resolveEffect(seg, item, scopes, depth, skip, rate, kind);
    } else if (cls == "TCCP") {
      item.kind = ItemKind::Timecode;
      Timecode tc;
      // The fps is clamped to [0, 1000] and the start to [0, kMaxPosition]; drop frame comes from
      // Drop in revision 2 and from bit 0 of the flags in revision 1.
      tc.fps = static_cast<uint32_t>(std::clamp<int64_t>(readInt(seg, kTccpFps).value_or(0), 0, 1000));
      tc.frames = std::clamp<int64_t>(readInt(seg, rev2_ ? kTccpStart2 : kTccpStartTc1).value_or(0), 0, kMaxPosition);
      tc.drop = rev2_ ? readInt(seg, kTccpDrop2).value_or(0) != 0 : (readInt(seg, kTccpFlags1).value_or(0) & 1) != 0;
      item.timecode = tc;
    } else if (cls == "ECCP") {
      // Edgecode is only noted; the item keeps kind Other and no reason.
      item.notes.push_back("edgecode");
    } else if (!rev2_ && (cls == "SPED" || cls == "REPT" || cls == "MASK" || cls == "WARP" ||
                          omfsIsTypeOf(file_, seg, "TRKG", nullptr))) {
      // Revision-1 effects are track groups: the listed classes and anything derived from TRKG go
      // through resolveGroupEffect1.
      resolveGroupEffect1(seg, cls, item, scopes, depth, skip, rate, kind);
    } else if (cls == "SEQU") {
      item.reason = "a sequence inside a segment is not followed";
    } else {
      item.reason = "unknown component class " + cls;
    }
  }

  void resolveEffect(omfObject_t effe, Item& item, std::vector<Scope>& scopes, int depth, int64_t skip,
                     const Rational& rate, DataKind kind) {
    omfObject_t edef = readRef(effe, kEffectKind);
    const std::string id = readString(edef, kEdefEffectId);
    struct Arg {
      int64_t id;
      omfObject_t value;
    };
    std::vector<Arg> args;
    // All slots are gathered first as (argument ID, value) pairs; arg() gives the first value with
    // the ID asked for, or null.
    for (omfObject_t slot : refArray(effe, kEffectSlots)) args.push_back({readInt(slot, kArgId).value_or(0), readRef(slot, kArgValue)});
    auto arg = [&](int64_t which) -> omfObject_t {
      for (const Arg& a : args)
        if (a.id == which) return a.value;
      return nullptr;
    };
    // Resolves one argument into the same item, one level deeper; a missing argument sets the
    // item's reason instead.
    auto input = [&](int64_t which) {
      omfObject_t v = arg(which);
      if (v == nullptr) {
        item.reason = "effect " + id + " has no input " + std::to_string(which);
        return;
      }
      resolve(v, item, scopes, depth + 1, skip, rate, kind);
    };

    if (id == "omfi:effect:MonoAudioGain" || id == "omfi:effect:StereoAudioGain") {
      // A gain is not an Effect item: its input is resolved as the clip and the multiplier is
      // appended afterwards, so nested gains end up outermost last. An unreadable multiplier keeps
      // the Value default, constant 1.
      input(kInputA);
      Gain g;
      g.effectId = id;
      if (auto v = readValue(arg(1))) g.multiplier = *v;
      item.clip.gains.push_back(g);
      // Premiere's quirk: a second input A, a pan over the same clip.
      bool first = true;
      // The first input A is the gained clip; a later input A that is a MonoAudioPan effect
      // supplies the pan from its argument 1 when no pan is set yet, and is not resolved as an
      // input.
      for (const Arg& a : args) {
        if (a.id != kInputA) continue;
        if (first) {
          first = false;
          continue;
        }
        if (classOf(a.value) == "EFFE" && readString(readRef(a.value, kEffectKind), kEdefEffectId) == "omfi:effect:MonoAudioPan" && !item.clip.pan) {
          for (omfObject_t slot : refArray(a.value, kEffectSlots))
            if (readInt(slot, kArgId).value_or(0) == 1)
              if (auto v = readValue(readRef(slot, kArgValue))) item.clip.pan = Pan{"omfi:effect:MonoAudioPan", *v};
          notePanExtras(a.value, item);
        }
      }
      return;
    }
    if (id == "omfi:effect:MonoAudioPan") {
      // A pan also resolves its input as the clip and only adds the pan value; an outer pan
      // overwrites one set by an inner pan.
      input(kInputA);
      if (auto v = readValue(arg(1))) item.clip.pan = Pan{id, *v};
      notePanExtras(effe, item);
      return;
    }

    Effect e;
    e.effectId = id;
    e.name = readString(edef, kEdefName);
    if (id == "omfi:effect:VideoFadeToBlack") {
      e.kind = EffectKind::FadeToBlack;
    } else if (id == "omfi:effect:VideoDissolve" || id == "omfi:effect:MonoAudioDissolve" ||
               id == "omfi:effect:SimpleMonoAudioDissolve" || id == "omfi:effect:StereoAudioDissolve") {
      e.kind = EffectKind::Dissolve;
      if (auto v = readValue(arg(kLevel))) e.level = *v;
    } else if (id == "omfi:effect:SMPTEVideoWipe") {
      e.kind = EffectKind::Wipe;
      if (auto v = readValue(arg(1)); v && !v->varying) e.wipeNumber = static_cast<int32_t>(v->constant.num);
    } else if (id == "omfi:effect:VideoSpeedControl") {
      e.kind = EffectKind::Speed;
      if (auto v = readValue(arg(1)); v && !v->varying) e.speed = v->constant;
    } else if (id == "omfi:effect:VideoRepeat") {
      e.kind = EffectKind::Repeat;
    } else if (id == "omfi:effect:MonoAudioMixdown") {
      e.kind = EffectKind::Mixdown;
    }
    // Drawn kinds play input A; Repeat, Mixdown and unrecognised effects are not drawn and take
    // the fallback below.
    e.drawn = e.kind == EffectKind::FadeToBlack || e.kind == EffectKind::Dissolve || e.kind == EffectKind::Wipe ||
              e.kind == EffectKind::Speed;
    if (e.drawn) {
      input(kInputA);
    } else {
      // What stands for an effect omfsrc does not draw: its rendering, or
      // else the bypass argument (the effect's override, its definition's,
      // or input A).
      omfObject_t rendering = readRef(effe, kFinalRendering);
      // FinalRendering is preferred over WorkingRendering; the wrapper is set after resolving, so
      // it replaces any wrapper set inside the rendering.
      if (rendering == nullptr) rendering = readRef(effe, kWorkingRendering);
      if (rendering != nullptr) {
        e.fallback = EffectFallback::Rendering;
        resolve(rendering, item, scopes, depth + 1, skip, rate, kind);
        item.clip.wrapper = "EFFE rendering";
      } else {
        std::optional<int64_t> bypass = readInt(effe, kBypassOverride);
        if (!bypass) bypass = readInt(edef, kEdefBypass);
        // The bypass argument is the effect's BypassOverride, else its definition's Bypass, else
        // input A; a mixdown with neither uses argument 1. Example: no override and a definition
        // Bypass of -2 play input B.
        e.bypassArg = static_cast<int32_t>(bypass.value_or(kInputA));
        if (e.kind == EffectKind::Mixdown && !bypass) e.bypassArg = 1;
        e.fallback = EffectFallback::Bypass;
        input(e.bypassArg);
        item.clip.wrapper = "EFFE bypass";
      }
      item.notes.push_back("unsupported effect " + (id.empty() ? std::string("(no effect ID)") : id) + ": not drawn");
    }
    // Set after the input is resolved, so it replaces the Clip kind an inner SCLP gave; the clip's
    // data stays on item.clip.
    item.kind = ItemKind::Effect;
    item.effect = std::move(e);
  }

  // Audition writes a second pan argument, a varying value whose one point
  // repeats the constant: no published list defines it, so it is only noted.
  void notePanExtras(omfObject_t pan, Item& item) {
    for (omfObject_t slot : refArray(pan, kEffectSlots)) {
      const int64_t arg = readInt(slot, kArgId).value_or(0);
      // Only IDs above 1 are noted; the negative inputs and the pan value at 1 are not.
      if (arg > 1) item.notes.push_back("pan argument " + std::to_string(arg) + " not used");
    }
  }

  // Revision-1 effects are track groups with an EffectID; the first track is
  // the input.
  void resolveGroupEffect1(omfObject_t group, const std::string& cls, Item& item, std::vector<Scope>& scopes,
                           int depth, int64_t skip, const Rational& rate, DataKind kind) {
    Effect e;
    e.effectId = readString(group, kEffectId1);
    if (cls == "SPED") {
      e.kind = EffectKind::Speed;
      // A missing numerator or denominator reads as 1, so an SPED storing neither reads as speed
      // 1/1.
      e.speed = {readInt(group, kSpeedNum1).value_or(1), readInt(group, kSpeedDen1).value_or(1)};
      e.drawn = true;
    } else if (cls == "REPT") {
      e.kind = EffectKind::Repeat;
    } else if (e.effectId.rfind("Wipe:SMPTE:", 0) == 0) {
      e.kind = EffectKind::Wipe;
      e.wipeNumber = std::atoi(e.effectId.c_str() + 11);
      e.drawn = true;
    } else if (e.effectId == "Blend:Dissolve") {
      e.kind = EffectKind::Dissolve;
      e.drawn = true;
    }
    std::vector<omfObject_t> tracks = refArray(group, kTracks1);
    // Only the first track's component is the input; the other tracks are never followed.
    omfObject_t in = tracks.empty() ? nullptr : readRef(tracks.front(), kTrackComponent1);
    if (!e.drawn) {
      // An undrawn group effect always bypasses to argument 1, the first track, which is the input
      // resolved below anyway.
      e.fallback = EffectFallback::Bypass;
      e.bypassArg = 1;
      item.notes.push_back("unsupported effect " + (e.effectId.empty() ? cls : e.effectId) + ": not drawn");
    }
    if (in != nullptr) resolve(in, item, scopes, depth + 1, skip, rate, kind);
    else item.reason = "effect " + cls + " has no input track";
    item.kind = ItemKind::Effect;
    item.effect = std::move(e);
  }

  // ---- clips ----------------------------------------------------------------

  void readClip(omfObject_t sclp, Item& item, int64_t skip, const Rational& rate, DataKind kind, int depth) {
    Clip& c = item.clip;
    omfsReadUID(file_, sclp, kSourceId, &c.sourceId);
    c.sourceTrack = static_cast<uint32_t>(readInt(sclp, rev2_ ? kSourceTrackId2 : kSourceTrack1).value_or(0));
    // StartTime is clamped to ±kMaxPosition, so adding `skip` and converting stay within range.
    c.sourceOffset = std::clamp<int64_t>(readInt(sclp, rev2_ ? kStartTime2 : kSourcePosition1).value_or(0),
                                         -kMaxPosition, kMaxPosition);
    auto fade = [&](omfProperty_t lenProp, omfProperty_t typeProp, Fade& f) {
      auto len = readInt(sclp, lenProp);
      if (!len) return;
      f.source = FadeSource::Clip;
      f.length = std::clamp<int64_t>(*len, 0, kMaxPosition);
      f.type = static_cast<int32_t>(readInt(sclp, typeProp).value_or(0));
      // A stored fade length makes the source Clip even when it is zero, which keeps walkTrack
      // from applying the mob default; a zero length or type collapses to an empty fade with that
      // source.
      if (f.length == 0 || f.type == 0) f = Fade{0, 0, FadeSource::Clip};
    };
    fade(kFadeInLength, kFadeInType, c.fadeIn);
    fade(kFadeOutLength, kFadeOutType, c.fadeOut);

    // A clip naming no source still gets one span over the whole item, with a reason, so it reads
    // as unavailable rather than as holding no media.
    if (zeroUid(c.sourceId)) {
      c.sourceKind = SourceKind::None;
      MediaSpan s = spanAt(item, 0, item.length);
      s.reason = "the clip names no source";
      addSpan(c, std::move(s));
      return;
    }
    SourceRequest req;
    req.mobId = c.sourceId;
    req.track = c.sourceTrack;
    req.trackKind1 = static_cast<int32_t>(readInt(sclp, kTrackKind1).value_or(0));
    // skip is how far into the clip a nested composition's range begins, so it adds to the clip's
    // own offset.
    req.offset = c.sourceOffset + skip;
    req.length = item.length;
    req.rate = rate;
    // sourceKind only records what the named mob is; follow() does the resolution.
    c.sourceKind = kindOfMob(findMob_ ? findMob_(c.sourceId) : nullptr);
    (void)kind;
    std::vector<omfUID_t> via;
    // Starts with an empty via list; each call appends to its own copy, so sibling branches never
    // see each other's path.
    follow(req, item.position, item.position, item.length, rate, depth + 1, via, c);
    // Only the first span past its media's end is noted.
    for (const MediaSpan& s : c.media)
      if (s.pastEnd) {
        item.notes.push_back("the clip asks for more than media " + std::to_string(s.mediaIndex) +
                             " holds: silence or black past its end");
        break;
      }
  }

  // Tested in the order master, file, composition; the status values are not examined.
  SourceKind kindOfMob(omfMobObj_t mob) {
    if (mob == nullptr) return SourceKind::Missing;
    omfErr_t status = 0;
    if (omfiIsAMasterMob(file_, mob, &status)) return SourceKind::Master;
    if (omfiIsAFileMob(file_, mob, &status)) return SourceKind::File;
    if (omfiIsACompositionMob(file_, mob, &status)) return SourceKind::Composition;
    return SourceKind::Other;
  }

  // `from` is relative to the item's own position.
  MediaSpan spanAt(const Item& item, int64_t from, int64_t length) {
    MediaSpan s;
    s.position = item.position + from;
    s.length = length;
    return s;
  }

  // Past kMaxItems the span is dropped and the set is marked truncated.
  void addSpan(Clip& c, MediaSpan s) {
    if (!countItem()) return;
    c.media.push_back(std::move(s));
  }

  // The span of the track from `position` for `length` units at `trackRate`
  // plays `req` (counted at req.rate).  Follows the mob it names until a
  // file mob gives the media.
  void follow(const SourceRequest& req, int64_t position, int64_t itemPosition, int64_t length,
              const Rational& trackRate, int depth, std::vector<omfUID_t> via, Clip& clip) {
    MediaSpan span;
    span.position = position;
    span.length = length;
    // via is a copy taken by value, so the push_back below stays within this branch.
    span.via = via;
    auto fail = [&](std::string why) {
      span.reason = std::move(why);
      addSpan(clip, std::move(span));
    };
    if (!step()) return;
    if (depth > kMaxDepth) return fail("nested deeper than " + std::to_string(kMaxDepth) + " levels");
    // A mob already on the current path is a cycle: path_ holds the composition being read and via
    // the mobs passed since; the same mob reached on two separate branches is no cycle.
    for (const omfUID_t& seen : path_)
      if (sameUid(seen, req.mobId)) return fail("cycle: mob " + uidText(req.mobId) + " is used inside itself");
    for (const omfUID_t& seen : via)
      if (sameUid(seen, req.mobId)) return fail("cycle: mob " + uidText(req.mobId) + " is used inside itself");
    omfMobObj_t mob = findMob_ ? findMob_(req.mobId) : nullptr;
    if (mob == nullptr) return fail("missing mob " + uidText(req.mobId));

    omfErr_t status = 0;
    if (omfiIsAFileMob(file_, mob, &status)) {
      span.fileMobId = req.mobId;
      auto it = mediaByMob_.find(req.mobId);
      if (it == mediaByMob_.end()) return fail("file mob " + uidText(req.mobId) + " has no media in the catalogue");
      const MediaEntry& e = *it->second;
      span.mediaIndex = e.index;
      span.mediaRate = {e.rate.numerator, e.rate.denominator};
      // The file mob's track counts at the media's rate in every writer's
      // files; the request is converted straight to it.
      // The span's length in media units is taken from its place on the
      // track, so that neighbouring clips tile the track without a gap or an
      // overlap whatever the rounding (Pro Tools' sample-accurate edits at
      // 30000/1001 rely on it).
      auto off = convertPosition(req.offset, req.rate, span.mediaRate);
      auto pos = convertPosition(position, trackRate, span.mediaRate);
      auto end = convertPosition(position + length, trackRate, span.mediaRate);
      if (!off || !end || !pos) return fail("media " + std::to_string(e.index) + " has no usable rate");
      span.mediaOffset = *off;
      span.lengthInMedia = *end - *pos;
      span.positionInMedia = *pos;
      // A media whose length the file does not give (0) is not judged.
      span.pastEnd = span.mediaOffset < 0 ||
                     (e.frames > 0 && static_cast<__int128>(span.mediaOffset) + span.lengthInMedia > e.frames);
      // A span on missing media keeps its index and rate but gets a reason, so it counts as
      // unavailable.
      if (e.location == MediaLocation::Missing)
        span.reason = "media " + std::to_string(e.index) + " is missing" + (e.reason.empty() ? "" : ": " + e.reason);
      (void)itemPosition;
      addSpan(clip, std::move(span));
      return;
    }

    // A master, composition or source mob: the track asked for.
    omfObject_t segment = nullptr;
    Rational rate{0, 1};
    if (!findTrack(mob, req, segment, rate))
      return fail("mob " + uidText(req.mobId) + " has no track " + std::to_string(req.track));
    // The requested range is converted to the found track's own rate, and either end beyond
    // kMaxPosition is refused.
    auto off = convertPosition(req.offset, req.rate, rate);
    auto end = convertPosition(req.offset + req.length, req.rate, rate);
    if (off && end && (std::max(std::abs(*off), std::abs(*end)) > kMaxPosition))
      return fail("mob " + uidText(req.mobId) + ": the clip's position there is out of range");
    if (!off || !end) return fail("mob " + uidText(req.mobId) + " track " + std::to_string(req.track) + " has no usable edit rate");
    via.push_back(req.mobId);
    // Only composition mobs are flagged, so a fill inside one is a silent stretch rather than a
    // failure in walkRange.
    const bool composition = omfiIsACompositionMob(file_, mob, &status);
    walkRange(segment, rate, *off, *end - *off, position, length, trackRate, depth + 1, via, clip, composition,
              req.trackKind1);
  }

  // Revision 2 matches the TrackDesc TrackID alone, and the first match decides even when its
  // segment is null. Revision 1 matches the label and, when the request names one, the TrackKind,
  // so a picture and a sound track sharing a label are told apart.
  bool findTrack(omfMobObj_t mob, const SourceRequest& req, omfObject_t& segment, Rational& rate) {
    for (omfObject_t slot : refArray(mob, rev2_ ? kSlots2 : kTracks1)) {
      if (rev2_) {
        omfObject_t desc = readRef(slot, kTrackDesc2);
        if (desc == nullptr || readInt(desc, kTrackId2).value_or(-1) != static_cast<int64_t>(req.track)) continue;
        segment = readRef(slot, kSegment2);
        rate = readRational(slot, kSlotEditRate2).value_or(Rational{0, 1});
        return segment != nullptr;
      }
      if (readInt(slot, kLabel1).value_or(-1) != static_cast<int64_t>(req.track)) continue;
      omfObject_t component = readRef(slot, kTrackComponent1);
      if (req.trackKind1 != 0 && readInt(component, kTrackKind1).value_or(0) != req.trackKind1) continue;
      segment = component;
      rate = readRational(component, kEditRate1).value_or(Rational{0, 1});
      return segment != nullptr;
    }
    return false;
  }

  // Units [offset, offset + length) of `segment` (at `rate`) play at track
  // position `position` for `trackLength` units of the outer track.
  void walkRange(omfObject_t segment, const Rational& rate, int64_t offset, int64_t length, int64_t position,
                 int64_t trackLength, const Rational& trackRate, int depth, const std::vector<omfUID_t>& via,
                 Clip& clip, bool composition, int32_t trackKind1) {
    const std::string cls = classOf(segment);
    auto fail = [&](std::string why) {
      MediaSpan s;
      s.position = position;
      s.length = trackLength;
      s.via = via;
      s.reason = std::move(why);
      addSpan(clip, std::move(s));
    };
    if (!step()) return;
    if (depth > kMaxDepth) return fail("nested deeper than " + std::to_string(kMaxDepth) + " levels");
    // A source clip inside the mob starts a new request: its own StartTime plus how far into it
    // the range begins, counted at this track's rate, with the outer position and length
    // unchanged.
    if (cls == "SCLP") {
      SourceRequest req;
      omfsReadUID(file_, segment, kSourceId, &req.mobId);
      // follow() pushed the mob before calling here, so via is not empty, and its last entry is
      // the mob whose track ends without media.
      if (zeroUid(req.mobId)) return fail("mob " + uidText(via.back()) + " ends without media");
      req.track = static_cast<uint32_t>(readInt(segment, rev2_ ? kSourceTrackId2 : kSourceTrack1).value_or(0));
      req.trackKind1 = trackKind1;
      req.offset = std::clamp<int64_t>(readInt(segment, rev2_ ? kStartTime2 : kSourcePosition1).value_or(0),
                                       -kMaxPosition, kMaxPosition) + offset;
      req.length = length;
      req.rate = rate;
      return follow(req, position, position, trackLength, trackRate, depth + 1, via, clip);
    }
    if (cls == "MGRP") {
      // Alternative renditions of one media: the first whose media is there.
      std::vector<omfObject_t> choices = refArray(segment, kChoices);
      if (choices.empty()) return fail("an empty media group");
      // Each choice is tried on a scratch clip; the first fully available one is kept, else the
      // last choice's spans, failures included. A rejected trial's spans are taken back from the
      // item count because they are dropped.
      for (size_t i = 0; i < choices.size(); ++i) {
        Clip trial;
        walkRange(choices[i], rate, offset, length, position, trackLength, trackRate, depth + 1, via, trial,
                  composition, trackKind1);
        if (trial.available() || i + 1 == choices.size()) {
          for (MediaSpan& s : trial.media) clip.media.push_back(std::move(s));
          return;
        }
        items_ -= std::min(items_, trial.media.size());
      }
      return;
    }
    if (cls == "SEQU") {
      // The components under [offset, offset + length), each its share of
      // the outer span.
      int64_t pos = 0;
      // pos is each component's start in this track's units. Each component overlapping [offset,
      // offset + length) takes its overlap, converted to outer-track units from the range's start,
      // with outLen capped at trackLength. Example: offset 50, length 100 and components of 80 and
      // 200 give [50, 80) of the first and [80, 150) as offset 0 of the second.
      bool any = false;
      for (omfObject_t part : refArray(segment, rev2_ ? kComponents2 : kSequence1)) {
        if (!step()) return;
        const std::string pc = classOf(part);
        const int64_t len = lengthOf(part, pc);
        if (pc == "TRAN") {
          pos = std::max<int64_t>(0, pos - len);
          continue;
        }
        const int64_t from = std::max(pos, offset), to = std::min(pos + len, offset + length);
        if (from < to) {
          any = true;
          auto outFrom = convertPosition(from - offset, rate, trackRate);
          auto outTo = convertPosition(to - offset, rate, trackRate);
          if (!outFrom || !outTo) return fail("a nested track with no usable edit rate");
          const int64_t outPos = position + *outFrom;
          const int64_t outLen = std::min(*outTo, trackLength) - *outFrom;
          if (pc == "FILL") {
            // A gap in a master or source mob is a failed span; in a composition it adds no span,
            // leaving that stretch without media.
            if (!composition) fail("mob " + uidText(via.back()) + " has a gap there");
          } else {
            walkRange(part, rate, from - pos, to - from, outPos, outLen, trackRate, depth + 1, via, clip,
                      composition, trackKind1);
          }
        }
        pos = std::min(kMaxPosition, pos + len);
        // Components past the requested range are not read.
        if (pos >= offset + length) break;
      }
      // No overlapping component means the range lies past the mob's content.
      if (!any) fail("the clip starts past the end of mob " + uidText(via.back()));
      return;
    }
    if (cls == "FILL") {
      if (!composition) fail("mob " + uidText(via.back()) + " has a gap there");
      return;
    }
    // Anything else (a nested scope, a selector, an effect) is resolved as a
    // component of its own, starting `offset` units in.
    Item inner;
    // Other components go through resolve() with `offset` as skip, so clips inside them start that
    // far in.
    inner.position = position;
    inner.length = trackLength;
    std::vector<Scope> scopes;
    if (cls == "SCLP" || cls == "NEST" || cls == "SLCT" || cls == "EFFE" || (!rev2_ && omfsIsTypeOf(file_, segment, "TRKG", nullptr))) {
      // The inner clip's positions are in `rate`; its spans land on the
      // outer track through `trackRate` only when the two agree.
      if (rate != trackRate && !(rate.num * trackRate.den == trackRate.num * rate.den))
        return fail("a nested " + cls + " at another edit rate is not followed");
      // The inner spans are counted at `rate` but placed on the outer track through trackRate, so
      // the two must agree, if only as fractions such as 24/1 and 48/2.
      resolve(segment, inner, scopes, depth + 1, offset, rate, DataKind::Other);
      // A reason on the inner item turns the whole range into one failed span, and spans it had
      // already gathered are not kept.
      if (!inner.reason.empty()) return fail(inner.reason);
      for (MediaSpan& s : inner.clip.media) {
        // The inner resolve built its via lists from its own start, so the mobs passed out here go
        // in front, keeping outermost first.
        s.via.insert(s.via.begin(), via.begin(), via.end());
        clip.media.push_back(std::move(s));
      }
      return;
    }
    fail("mob " + uidText(via.back()) + " holds " + (cls.empty() ? std::string("nothing readable") : cls) + " there, which is not followed");
  }

  omfHdl_t file_;
  bool rev2_;
  const MediaCatalogue& catalogue_;
  // A reference to the caller's lookup, which must outlive the Walker.
  const MobLookup& findMob_;
  CompositionSet& set_;
  std::map<omfUID_t, const MediaEntry*, UidLess> mediaByMob_;
  std::vector<omfUID_t> path_;  // the composition being read
  // items_ counts items and spans, and steps_ counts components visited, both across the whole
  // file.
  size_t items_ = 0;
  size_t steps_ = 0;
};

// Revision 1 has no primary mobs; at most 4096 IDs are read, and entries whose ID cannot be read
// are skipped.
std::vector<omfUID_t> primaryMobs(omfHdl_t file, int32_t revision) {
  std::vector<omfUID_t> ids;
  omfObject_t head = nullptr;
  if (revision != 2 || omfsGetHeadObject(file, &head) != 0) return ids;
  const omfInt32 n = omfsLengthObjRefArray(file, head, kPrimaryMobs2);
  for (omfInt32 i = 1; i <= n && ids.size() < 4096; ++i) {
    omfObject_t mob = nullptr;
    omfUID_t id{0, 0, 0};
    if (omfsGetNthObjRefArray(file, head, kPrimaryMobs2, &mob, i) == 0 && omfiMobGetMobID(file, mob, &id) == 0)
      ids.push_back(id);
  }
  return ids;
}

}  // namespace

Result<CompositionSet> readCompositions(omfHdl_t file, const MediaCatalogue& catalogue, const MobTable& mobs) {
  omfFileRev_t rev = kOmfRev1x;
  if (file == nullptr || omfsFileGetRev(file, &rev) != 0) return Error::format("the file's revision cannot be read");
  CompositionSet set;
  // Every revision other than 2 counts as 1, which fixes the properties the Walker reads.
  set.revision = rev == kOmfRev2x ? 2 : 1;
  Walker walker(file, set.revision, catalogue, mobs.findMob, set);
  const std::vector<omfUID_t> primaries = primaryMobs(file, set.revision);
  int index = 0;
  for (omfMobObj_t mob : mobs.compositionMobs) {
    // Compositions are numbered 1, 2, ... in the table's order; the walk stops after the one that
    // truncated the set, which is itself kept.
    if (set.truncated) break;
    set.compositions.push_back(walker.readComposition(mob, ++index, primaries));
  }
  return set;
}

Result<CompositionSet> readCompositions(omfHdl_t file, const MediaCatalogue& catalogue) {
  if (file == nullptr) return Error::format("no file");
  MobTable table;
  // The catalogue's walk over the mobs saw every mob: the compositions are
  // read from what it kept, so a file's mob list is walked once.
  if (catalogue.mobsWalked) {
    table.compositionMobs = catalogue.compositionMobs;
    // The lambda holds the catalogue by reference and is used only during the call below.
    table.findMob = [&catalogue](const omfUID_t& id) -> omfMobObj_t {
      auto it = catalogue.mobsById.find(id);
      return it == catalogue.mobsById.end() ? nullptr : it->second;
    };
    return readCompositions(file, catalogue, table);
  }
  std::map<omfUID_t, omfMobObj_t, UidLess> byId;
  omfInt32 count = 0;
  omfIterHdl_t iter = nullptr;
  // Without the catalogue's walk, the mob list is walked here; a failure to count the mobs or to
  // allocate the iterator fails the whole read.
  if (omfiGetNumMobs(file, kOmfAllMob, &count) != 0 || omfiIteratorAlloc(file, &iter) != 0)
    return Error::format("the file's mob list cannot be read");
  for (omfInt32 i = 0; i < count; ++i) {
    omfMobObj_t mob = nullptr;
    // A failed step ends the walk early with what was found; a mob whose ID cannot be read is left
    // out of the lookup yet may still be read as a composition, and a duplicated ID keeps its
    // first mob.
    if (omfiGetNextMob(iter, nullptr, &mob) != 0) break;
    omfUID_t id{0, 0, 0};
    if (omfiMobGetMobID(file, mob, &id) == 0) byId.emplace(id, mob);
    omfErr_t status = 0;
    if (omfiIsACompositionMob(file, mob, &status)) table.compositionMobs.push_back(mob);
  }
  omfiIteratorDispose(file, iter);
  // byId lives until the function returns, which outlasts the call below that uses the lambda.
  table.findMob = [&byId](const omfUID_t& id) -> omfMobObj_t {
    auto it = byId.find(id);
    return it == byId.end() ? nullptr : it->second;
  };
  return readCompositions(file, catalogue, table);
}

}  // namespace omfsrc::composition
