/*
 * Builds the JSON documents for the composition list and the timeline from the composition model,
 * with ordered_json keeping keys in insertion order. Each position and length is written both in
 * edit units and in seconds at its track's edit rate. Rationals are written as text, and absent
 * fades, pans and media indexes are written as null.
 */
#include "composition_json.h"

namespace omfsrc::cli {

using namespace omfsrc::composition;

namespace {

using Json = nlohmann::ordered_json;

// The three words of a mob ID, unsigned, as `media --json` writes them.
Json uidJson(const omfUID_t& id) {
  // Each word is cast to uint32_t so that a negative word prints as its unsigned value.
  return Json::array({static_cast<uint32_t>(id.prefix), static_cast<uint32_t>(id.major), static_cast<uint32_t>(id.minor)});
}

double seconds(int64_t units, const Rational& rate) {
  // A rate with a nonpositive part gives 0 instead of dividing by zero; 50 units at 25/1 give 2.0
  // seconds.
  if (rate.num <= 0 || rate.den <= 0) return 0;
  return static_cast<double>(units) * static_cast<double>(rate.den) / static_cast<double>(rate.num);
}

// An integer position and the same in seconds.
void position(Json& j, const char* name, int64_t units, const Rational& rate) {
  j[name] = units;
  // The seconds key adds a suffix to the name, e.g. "length" and "length_seconds".
  j[std::string(name) + "_seconds"] = seconds(units, rate);
}

Json valueJson(const Value& v) {
  Json j;
  j["varying"] = v.varying;
  // A constant value writes only "value"; a varying one writes its interpolation and control
  // points instead.
  if (!v.varying) {
    j["value"] = rationalText(v.constant);
    return j;
  }
  // Any interpolation other than constant or linear is written as "other".
  j["interpolation"] = v.interpolation == Interpolation::Constant ? "constant"
                       : v.interpolation == Interpolation::Linear ? "linear"
                                                                  : "other";
  Json points = Json::array();
  for (const ControlPoint& p : v.points) points.push_back({{"time", rationalText(p.time)}, {"value", rationalText(p.value)}});
  j["points"] = std::move(points);
  return j;
}

Json fadeJson(const Fade& f) {
  // A fade with no source or a nonpositive length is written as null.
  if (f.source == FadeSource::None || f.length <= 0) return nullptr;
  return {{"length", f.length}, {"type", fadeTypeName(f.type)}, {"source", fadeSourceName(f.source)}};
}

Json clipJson(const Clip& c, const Rational& rate) {
  Json j;
  j["source_id"] = uidJson(c.sourceId);
  j["source_track"] = c.sourceTrack;
  j["source_kind"] = sourceKindName(c.sourceKind);
  j["source_offset"] = c.sourceOffset;
  j["wrapper"] = c.wrapper;
  j["available"] = c.available();
  j["fade_in"] = fadeJson(c.fadeIn);
  j["fade_out"] = fadeJson(c.fadeOut);
  Json gains = Json::array();
  for (const Gain& g : c.gains) gains.push_back({{"effect_id", g.effectId}, {"value", valueJson(g.multiplier)}});
  j["gains"] = std::move(gains);
  // A clip without a pan writes null.
  j["pan"] = c.pan ? Json{{"effect_id", c.pan->effectId}, {"value", valueJson(c.pan->pan)}} : Json(nullptr);
  Json media = Json::array();
  for (const MediaSpan& s : c.media) {
    Json m;
    position(m, "position", s.position, rate);
    position(m, "length", s.length, rate);
    // A media index of 0 or less is written as null.
    m["media_index"] = s.mediaIndex > 0 ? Json(s.mediaIndex) : Json(nullptr);
    m["media_mob_id"] = s.fileMobId.prefix == 0 && s.fileMobId.major == 0 && s.fileMobId.minor == 0
                            ? Json(nullptr)
                            : uidJson(s.fileMobId);
    m["media_rate"] = rationalText(s.mediaRate);
    m["media_offset"] = s.mediaOffset;
    m["position_in_media"] = s.positionInMedia;
    m["length_in_media"] = s.lengthInMedia;
    m["past_end"] = s.pastEnd;
    Json via = Json::array();
    for (const omfUID_t& v : s.via) via.push_back(uidJson(v));
    m["via"] = std::move(via);
    // missing is the negation of the span's availability.
    m["missing"] = !s.available();
    m["reason"] = s.reason;
    media.push_back(std::move(m));
  }
  j["media"] = std::move(media);
  return j;
}

Json itemJson(const Item& i, size_t index, const Rational& rate) {
  Json j;
  j["index"] = index;
  j["kind"] = itemKindName(i.kind);
  j["component"] = i.component;
  position(j, "position", i.position, rate);
  position(j, "length", i.length, rate);
  // Effect items carry a clip as well, so both kinds write one.
  if (i.kind == ItemKind::Clip || i.kind == ItemKind::Effect) j["clip"] = clipJson(i.clip, rate);
  if (i.kind == ItemKind::Transition) {
    const Transition& t = i.transition;
    Json tj;
    tj["kind"] = transitionKindName(t.kind);
    tj["effect_id"] = t.effectId;
    tj["drawn"] = t.drawn;
    position(tj, "cut_point", t.cutPoint, rate);
    tj["level"] = valueJson(t.level);
    tj["level_stored"] = t.levelStored;
    tj["wipe_number"] = t.wipeNumber;
    j["transition"] = std::move(tj);
  }
  if (i.kind == ItemKind::Effect) {
    const Effect& e = i.effect;
    Json ej;
    ej["kind"] = effectKindName(e.kind);
    ej["effect_id"] = e.effectId;
    ej["name"] = e.name;
    ej["drawn"] = e.drawn;
    ej["fallback"] = effectFallbackName(e.fallback);
    ej["bypass_arg"] = e.bypassArg;
    ej["wipe_number"] = e.wipeNumber;
    ej["speed"] = rationalText(e.speed);
    // A constant effect level is written as null; only a varying level is shown.
    ej["level"] = e.level.varying ? valueJson(e.level) : Json(nullptr);
    j["effect"] = std::move(ej);
  }
  // Timecode details appear only when the item actually holds a timecode.
  if (i.kind == ItemKind::Timecode && i.timecode) {
    j["timecode"] = {{"start", timecodeText(*i.timecode)},
                     {"frames", i.timecode->frames},
                     {"fps", i.timecode->fps},
                     {"drop", i.timecode->drop}};
  }
  j["reason"] = i.reason;
  j["notes"] = i.notes;
  return j;
}

}  // namespace

Json compositionListJson(const std::string& path, const CompositionSet& set) {
  Json list = Json::array();
  for (const Composition& c : set.compositions) {
    Json j;
    j["index"] = c.index;
    j["name"] = c.name;
    j["mob_id"] = uidJson(c.mobId);
    j["primary"] = c.primary;
    Json tracks;
    // Every kind is listed in this fixed order, with a count of 0 when no track has it.
    for (DataKind k : {DataKind::Picture, DataKind::Sound, DataKind::Timecode, DataKind::Other}) {
      int n = 0;
      for (const Track& t : c.tracks) n += t.kind == k ? 1 : 0;
      tracks[dataKindName(k)] = n;
    }
    j["tracks"] = std::move(tracks);
    j["duration"] = c.durationSeconds();
    j["media_available"] = c.allMediaAvailable();
    int clips = 0, missing = 0;
    for (const Track& t : c.tracks)
      for (const Item& i : t.items)
        if (i.kind == ItemKind::Clip || (i.kind == ItemKind::Effect && !i.clip.media.empty())) {
          ++clips;
          missing += i.clip.available() ? 0 : 1;
        }
    j["clips"] = clips;
    j["missing_clips"] = missing;
    list.push_back(std::move(j));
  }
  Json out;
  out["file"] = path;
  out["revision"] = set.revision;
  out["truncated"] = set.truncated;
  out["compositions"] = std::move(list);
  return out;
}

Json timelineJson(const std::string& path, const CompositionSet& set, const Composition& c) {
  Json comp;
  comp["index"] = c.index;
  comp["name"] = c.name;
  comp["mob_id"] = uidJson(c.mobId);
  comp["primary"] = c.primary;
  comp["duration"] = c.durationSeconds();
  comp["media_available"] = c.allMediaAvailable();
  comp["default_fade"] = c.defaultFade.length > 0
                             ? Json{{"length", c.defaultFade.length},
                                    {"type", fadeTypeName(c.defaultFade.type)},
                                    {"edit_unit", rationalText(c.defaultFadeEditUnit)}}
                             : Json(nullptr);
  Json tracks = Json::array();
  for (const Track& t : c.tracks) {
    Json tj;
    // Revision 2 files write trackId as track_id, and other revisions write it as label; the
    // unused key is null, so both keys are always present.
    if (set.revision == 2) {
      tj["track_id"] = t.trackId;
      tj["label"] = nullptr;
    } else {
      tj["track_id"] = nullptr;
      tj["label"] = t.trackId;
    }
    tj["name"] = t.name;
    tj["kind"] = dataKindName(t.kind);
    tj["data_kind"] = t.dataKindName;
    tj["edit_rate"] = rationalText(t.editRate);
    position(tj, "length", t.length, t.editRate);
    Json items = Json::array();
    // Items are numbered from 1, and each one is timed at its track's edit rate.
    for (size_t i = 0; i < t.items.size(); ++i) items.push_back(itemJson(t.items[i], i + 1, t.editRate));
    tj["items"] = std::move(items);
    tj["reason"] = t.reason;
    tracks.push_back(std::move(tj));
  }
  comp["tracks"] = std::move(tracks);
  Json out;
  out["file"] = path;
  out["revision"] = set.revision;
  out["truncated"] = set.truncated;
  out["composition"] = std::move(comp);
  return out;
}

}  // namespace omfsrc::cli
