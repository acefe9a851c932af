#include "vs/media_list.h"

#include <nlohmann/json.hpp>

#include <numeric>
#include <vector>

#include "frames/uncompressed_frame.h"
#include "omf/source_timecode.h"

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

double durationSeconds(int64_t count, omfRational_t rate) {
  if (rate.numerator <= 0 || rate.denominator <= 0 || count <= 0) return 0;
  return double(count) * rate.denominator / rate.numerator;
}

// The stream's field order where it states one (DV, MPEG-2), else the
// descriptor's, as the listing names it.
const char* fieldOrderName(StreamFieldOrder stream, const MediaDescriptor& d) {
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
  return firstFieldOnTop(-1, d.DisplayHeight) ? "tt" : "bb";
}

}  // namespace

std::string mediaListJson(const std::string& path, MediaFile& file) {
  const MediaCatalogue& catalogue = file.catalogue();
  const int defaultIndex = file.defaultSelection().index;
  nlohmann::ordered_json media = nlohmann::ordered_json::array();
  for (const MediaEntry& e : catalogue.media) {
    // Sound media: the stream's header, when it can be read; a refused
    // stream makes the media unservable, with the reason.
    bool soundRead = false;
    audio::SoundFormat sound;
    std::string soundReason;
    if (e.kind == MediaKind::Sound && e.servable) {
      MediaSelection selection;
      if (file.selectSound(e.index, selection, soundReason)) {
        if (auto source = file.openSoundSource(selection, soundReason)) {
          soundRead = true;
          sound = source->format();
        }
      }
    }
    // The field order only DV and MPEG-2 streams state; other codecs keep
    // the descriptor's (no other source is opened).
    StreamFieldOrder stream = StreamFieldOrder::Unknown;
    const int32_t codec = e.stored.codecKind;
    if (e.kind == MediaKind::Picture && e.servable &&
        (codec == CodecDvPal || codec == CodecDvNtsc || codec == CodecMpeg2)) {
      MediaSelection selection;
      std::string why;
      if (file.select(e.index, selection, why)) {
        std::unique_ptr<FrameSource> source = file.openFrameSource(selection);
        if (source->prepare()) stream = source->streamFieldOrder();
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
    m["width"] = e.width;
    m["height"] = e.height;
    m["frames"] = e.frames;
    m["rate"] = rateText(e.rate);
    m["frame_layout"] = frameLayoutName(d.frameLayout);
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
    m["duration"] = durationSeconds(e.frames, e.rate);
    m["location"] = mediaLocationName(e.location);
    m["paths"] = e.paths;
    m["resolved_path"] = e.resolvedPath.empty() ? nlohmann::json() : nlohmann::json(e.resolvedPath);
    m["servable"] = servable;
    m["reason"] = servable ? std::string() : e.servable ? soundReason : e.reason;
    m["default"] = e.index == defaultIndex;
    if (e.timecode) m["timecode"] = timecodeText(*e.timecode);
    if (e.kind == MediaKind::Sound) {
      m["sample_rate"] = soundRead ? nlohmann::ordered_json(sound.sampleRate) : nullptr;
      m["channels"] = soundRead ? nlohmann::ordered_json(sound.channels) : nullptr;
      m["sample_format"] =
          soundRead ? nlohmann::ordered_json(audio::sampleFormatName(sound.sampleFormat)) : nullptr;
      m["duration"] = soundRead ? nlohmann::ordered_json(sound.seconds()) : nullptr;
    }
    media.push_back(std::move(m));
  }
  nlohmann::ordered_json j;
  j["file"] = path;
  j["revision"] = catalogue.revision;
  j["media"] = std::move(media);
  // Names and paths are file bytes: what is not UTF-8 is replaced.
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace omfsrc::vsplugin
