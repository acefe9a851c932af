#include "vs/media_list.h"

#include <nlohmann/json.hpp>

#include <numeric>
#include <vector>

#include "composition/composition.h"
#include "frames/uncompressed/uncompressed_frame.h"
#include "omf/codec_table.h"
#include "omf/picture_geometry.h"
#include "omf/source_timecode.h"
#include "vs/omf_source.h"

namespace omfsrc::vsplugin {
namespace {

std::string rateText(omfRational_t rate) {
  return std::to_string(rate.numerator) + "/" + std::to_string(rate.denominator);
}

// "16:15", reduced; "0:1" when either value is not positive.
std::string ratioText(int64_t numerator, int64_t denominator) {
  if (numerator <= 0 || denominator <= 0) return "0:1";
  const int64_t g = std::gcd(numerator, denominator);
  return std::to_string(numerator / g) + ":" + std::to_string(denominator / g);
}

// The NTSC rates as their broadcast fractions; any other rate as stored.
omfRational_t broadcastRate(omfRational_t stored) {
  int64_t num = 0, den = 0;
  standardRate(stored.numerator, stored.denominator, num, den);
  if (den == 1001) return {static_cast<int32_t>(num), static_cast<int32_t>(den)};
  return stored;
}

double durationSeconds(int64_t count, omfRational_t rate) {
  if (rate.numerator <= 0 || rate.denominator <= 0 || count <= 0) return 0;
  return double(count) * rate.denominator / rate.numerator;
}

// The stream's field order where it states one (DV, MPEG-2), else the
// descriptor's, as the listing names it.
const char* fieldOrderName(StreamFieldOrder stream, const MediaDescriptor& d) {
  const int32_t order = fieldOrderFor(d, -1);
  switch (stream) {
    case StreamFieldOrder::Progressive:
      return "progressive";
    case StreamFieldOrder::TopFirst:
      return "tt";
    case StreamFieldOrder::BottomFirst:
      return "bb";
    case StreamFieldOrder::Unknown:
      break;
  }
  if (d.frameLayout != 2) return "progressive";
  return firstFieldOnTop(order, d.DisplayHeight) ? "tt" : "bb";
}

}  // namespace

std::string mediaListJson(const std::string& path, MediaFile& file) {
  const MediaCatalogue& catalogue = file.catalogue();
  const int defaultIndex = file.defaultSelection().index;
  // Which compositions play each media; a file whose compositions cannot be
  // read lists its media all the same.
  Result<composition::CompositionSet> read = composition::readCompositions(file.reader().omfFile, catalogue);
  const composition::CompositionSet compositions = read ? std::move(read.value()) : composition::CompositionSet{};
  nlohmann::ordered_json media = nlohmann::ordered_json::array();
  for (const MediaEntry& e : catalogue.media) {
    // Sound media: the stream's header, when it can be read; a refused
    // stream makes the media unservable, with the reason.
    bool soundRead = false;
    audio::SoundFormat sound;
    std::string soundReason;
    if (e.kind == MediaKind::Sound && e.servable) {
      Result<MediaSelection> selection = file.selectSound(e.index);
      if (!selection) {
        soundReason = selection.error().message;
      } else if (auto source = file.openSoundSource(*selection)) {
        soundRead = true;
        sound = (*source)->format();
      } else {
        soundReason = source.error().message;
      }
    }
    // The field order only streams that state one give (DV, MPEG-2); other
    // codecs keep the descriptor's (no other source is opened).
    StreamFieldOrder stream = StreamFieldOrder::Unknown;
    if (e.kind == MediaKind::Picture && e.servable &&
        codecFacts(e.stored.codecKind).fieldOrder != FieldOrderRule::Descriptor) {
      Result<MediaSelection> selection = file.select(e.index);
      if (selection) {
        std::unique_ptr<FrameSource> source = file.openFrameSource(*selection);
        if (source->open()) stream = source->streamFieldOrder();
      }
    }
    const bool servable = e.servable && soundReason.empty();
    const MediaDescriptor& d = e.stored.descriptor;
    nlohmann::ordered_json m;
    m["index"] = e.index;
    m["mob_id"] = {static_cast<uint32_t>(e.mobId.prefix), static_cast<uint32_t>(e.mobId.major),
                   static_cast<uint32_t>(e.mobId.minor)};
    m["name"] = e.name;
    m["master_names"] = e.masterNames;
    m["kind"] = mediaKindName(e.kind);
    m["descriptor_class"] = e.descriptorClass;
    m["compression"] = e.compression;
    m["codec"] = e.codec;
    if (e.kind != MediaKind::Sound) {
      m["width"] = e.width;
      m["height"] = e.height;
      m["frames"] = e.frames;
      m["rate"] = rateText(broadcastRate(e.rate));  // as ffprobe writes it (30000/1001)
      m["frame_layout"] = frameLayoutName(d.frameLayout);
      m["duration"] = durationSeconds(e.frames, e.rate);
    }
    m["stored_rate"] = rateText(e.rate);
    if (e.kind == MediaKind::Picture) {
      m["field_order"] = fieldOrderName(stream, d);
      int64_t parNum = 0, parDen = 0;
      if (d.aspectRatio.numerator > 0 && d.aspectRatio.denominator > 0 && e.width > 0 && e.height > 0) {
        parNum = int64_t{d.aspectRatio.numerator} * e.height;
        parDen = int64_t{d.aspectRatio.denominator} * e.width;
      }
      m["sample_aspect_ratio"] = ratioText(parNum, parDen);
      m["display_aspect_ratio"] = ratioText(d.aspectRatio.numerator, d.aspectRatio.denominator);
    }
    m["location"] = mediaLocationName(e.location);
    m["paths"] = e.paths;
    m["resolved_path"] = e.resolvedPath.empty() ? nlohmann::json() : nlohmann::json(e.resolvedPath);
    m["servable"] = servable;
    m["reason"] = servable ? std::string() : e.servable ? soundReason : e.reason;
    m["default"] = e.index == defaultIndex;
    m["compositions"] = compositions.compositionsUsing(e.index);
    m["notes"] = e.notes;  // what was taken from the data because the descriptor lost it
    if (e.timecode) m["timecode"] = timecodeText(*e.timecode);
    if (e.kind == MediaKind::Sound) {
      m["sample_rate"] = soundRead ? nlohmann::ordered_json(sound.sampleRate) : nullptr;
      m["channels"] = soundRead ? nlohmann::ordered_json(sound.channels) : nullptr;
      m["sample_format"] =
          soundRead ? nlohmann::ordered_json(audio::sampleFormatName(sound.sampleFormat)) : nullptr;
      m["samples"] = soundRead ? sound.frames : e.frames;
      m["duration"] = soundRead ? sound.seconds() : durationSeconds(e.frames, e.rate);
    }
    media.push_back(std::move(m));
  }
  nlohmann::ordered_json j;
  j["file"] = path;
  j["revision"] = catalogue.revision;
  j["media"] = std::move(media);
  j["composition_count"] = compositions.compositions.size();
  // Names and paths are file bytes: what is not UTF-8 is replaced.
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace omfsrc::vsplugin
