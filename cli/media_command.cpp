// omfsrc media FILE [--json]: every media the file describes, picture and sound
// alike, numbered as --media takes them, with what can be served and why the
// rest cannot; sound media with their stream's rate, channels, sample format
// and duration.  The media OMFInput serves by default is marked.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "composition/composition.h"
#include "json_fields.h"
#include "media/media_file.h"
#include "picture_export.h"
#include "served_media.h"
#include "omf/picture_geometry.h"

namespace omfsrc::cli {
namespace {

struct MediaOptions {
  std::string file;
  bool json = false;
};

// What a sound media's stream header says, when it can be read: the rate,
// channels and sample format are the stream's, not the descriptor's.  A
// stream that is refused makes the media unservable, with the reason.
struct SoundFacts {
  bool read = false;
  audio::SoundFormat format;
  std::string reason;
};

std::vector<SoundFacts> readSoundFacts(const MediaFile& file) {
  std::vector<SoundFacts> facts(file.catalogue().media.size());
  for (const MediaEntry& e : file.catalogue().media) {
    if (e.kind != MediaKind::Sound || !e.servable) continue;
    SoundFacts& f = facts[static_cast<size_t>(e.index) - 1];
    Result<MediaSelection> selection = file.selectSound(e.index);
    if (!selection) {
      f.reason = selection.error().message;
      continue;
    }
    if (auto source = file.openSoundSource(*selection)) {
      f.read = true;
      f.format = (*source)->format();
    } else {
      f.reason = source.error().message;
    }
  }
  return facts;
}

// The field order each picture media's coded stream states, where it states
// one: DV (always bottom field first) and MPEG-2 (its first picture's
// headers), read through a frame source as info and frames read it.  Other
// codecs, and media that cannot be served, stay Unknown (the descriptor
// decides), so no other source is opened.
std::vector<StreamFieldOrder> readStreamFieldOrders(MediaFile& file) {
  std::vector<StreamFieldOrder> orders(file.catalogue().media.size(), StreamFieldOrder::Unknown);
  for (const MediaEntry& e : file.catalogue().media) {
    if (e.kind != MediaKind::Picture || !e.servable ||
        codecFacts(e.stored.codecKind).fieldOrder == FieldOrderRule::Descriptor) {
      continue;
    }
    Result<MediaSelection> selection = file.select(e.index);
    if (!selection) continue;
    std::unique_ptr<FrameSource> source = file.openFrameSource(*selection);
    if (source->prepare()) orders[static_cast<size_t>(e.index) - 1] = source->streamFieldOrder();
  }
  return orders;
}

// Names and paths come from the file: control characters (a newline would
// break the table, an escape sequence would reach the terminal) are written
// as \n, \t or \xHH, so each cell stays one line.  Backslashes stay as they
// are: Windows locators are full of them.
std::string printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else out += static_cast<char>(c);
  }
  return out;
}

std::string sizeText(const MediaEntry& e) {
  if (e.kind != MediaKind::Picture) return "-";
  return std::to_string(e.width) + "x" + std::to_string(e.height);
}

nlohmann::ordered_json toJson(const std::string& path, const MediaCatalogue& catalogue,
                              int defaultIndex, const std::vector<SoundFacts>& sounds,
                              const std::vector<StreamFieldOrder>& fieldOrders,
                              const composition::CompositionSet& compositions) {
  nlohmann::ordered_json media = nlohmann::ordered_json::array();
  for (const MediaEntry& e : catalogue.media) {
    const SoundFacts& sound = sounds[static_cast<size_t>(e.index) - 1];
    const bool servable = e.servable && sound.reason.empty();
    nlohmann::ordered_json m;
    m["index"] = e.index;
    // The three words of a mob ID, unsigned whatever type the toolkit gives them.
    m["mob_id"] = {static_cast<uint32_t>(e.mobId.prefix), static_cast<uint32_t>(e.mobId.major),
                   static_cast<uint32_t>(e.mobId.minor)};
    m["name"] = e.name;
    m["master_names"] = e.masterNames;
    m["kind"] = mediaKindName(e.kind);
    m["descriptor_class"] = e.descriptorClass;
    m["compression"] = e.compression;
    m["codec"] = e.codec;
    const MediaDescriptor& d = e.stored.descriptor;
    if (e.kind != MediaKind::Sound) {
      m["width"] = e.width;
      m["height"] = e.height;
      m["frames"] = e.frames;
      // As ffprobe writes it (30000/1001), as info --json does.
      m["rate"] = rateText(standardRate(e.rate));
      m["frame_layout"] = frameLayoutName(d.frameLayout);
      m["duration"] = durationSeconds(e.frames, e.rate);
    }
    m["stored_rate"] = rateText(e.rate);
    if (e.kind == MediaKind::Picture) {
      // As info --json and the y4m header say it: the stream's, else the descriptor's.
      m["field_order"] = fieldOrderName(y4mInterlacing(fieldOrders[static_cast<size_t>(e.index) - 1],
                                                       d.frameLayout, fieldOrderFor(d, -1), d.DisplayHeight));
      const PixelAspect par = pixelAspect(d.aspectRatio, e.width, e.height);
      m["sample_aspect_ratio"] = ratioText(par.numerator, par.denominator);
      m["display_aspect_ratio"] = ratioText(d.aspectRatio.numerator, d.aspectRatio.denominator);
    }
    m["location"] = mediaLocationName(e.location);
    m["paths"] = e.paths;
    m["resolved_path"] = e.resolvedPath.empty() ? nlohmann::json() : nlohmann::json(e.resolvedPath);
    m["servable"] = servable;
    m["reason"] = servable ? std::string() : e.servable ? sound.reason : e.reason;
    m["default"] = e.index == defaultIndex;
    m["compositions"] = compositions.compositionsUsing(e.index);
    m["notes"] = e.notes;  // what was taken from the data because the descriptor lost it
    // Only where the file has one, as ffprobe writes its tags.
    if (e.timecode) m["timecode"] = timecodeText(*e.timecode);
    if (e.kind == MediaKind::Sound) {
      // The stream's header; null where it cannot be read (external media, a
      // refused stream), except the length, which the descriptor also gives.
      // Sound has samples (sample frames: one per channel), not frames;
      // duration is in seconds.
      const audio::SoundFormat& f = sound.format;
      m["sample_rate"] = sound.read ? nlohmann::ordered_json(f.sampleRate) : nullptr;
      m["channels"] = sound.read ? nlohmann::ordered_json(f.channels) : nullptr;
      m["sample_format"] = sound.read ? nlohmann::ordered_json(audio::sampleFormatName(f.sampleFormat)) : nullptr;
      m["samples"] = sound.read ? f.frames : e.frames;
      m["duration"] = sound.read ? f.seconds() : durationSeconds(e.frames, e.rate);
    }
    media.push_back(std::move(m));
  }
  nlohmann::ordered_json j;
  j["file"] = path;
  j["revision"] = catalogue.revision;
  j["media"] = std::move(media);
  j["composition_count"] = compositions.compositions.size();
  return j;
}

// One row per media, columns as wide as their widest cell; a media that
// cannot be served gets its reason, and external media their locators, on
// the lines below it.
void printTable(const std::string& path, const MediaCatalogue& catalogue, int defaultIndex,
                const std::vector<SoundFacts>& sounds, const composition::CompositionSet& compositions) {
  const size_t nc = compositions.compositions.size();
  std::printf("%s: revision %d, %zu media%s%s\n", printable(path).c_str(), catalogue.revision, catalogue.media.size(),
              nc == 0 ? "" : (", " + std::to_string(nc) + (nc == 1 ? " composition" : " compositions") +
                              " (omfsrc compositions)").c_str(),
              defaultIndex > 0 ? " (* served by default)" : "");
  if (catalogue.media.empty()) return;

  const std::vector<std::string> heads = {"#",    "kind",     "codec",    "size", "frames",
                                          "rate", "location", "servable", "name"};
  std::vector<std::vector<std::string>> rows;
  for (const MediaEntry& e : catalogue.media) {
    const bool servable = e.servable && sounds[static_cast<size_t>(e.index) - 1].reason.empty();
    rows.push_back({std::to_string(e.index), mediaKindName(e.kind), e.codec.empty() ? "-" : e.codec,
                    sizeText(e), e.kind == MediaKind::Sound ? "-" : std::to_string(e.frames),
                    e.kind == MediaKind::Sound ? "-" : rateText(standardRate(e.rate)),
                    mediaLocationName(e.location), servable ? "yes" : "no", printable(e.name)});
  }
  std::vector<size_t> widths(heads.size());
  for (size_t c = 0; c < heads.size(); ++c) {
    widths[c] = heads[c].size();
    for (const auto& row : rows) widths[c] = std::max(widths[c], row[c].size());
  }
  // Numbers right-aligned, text left-aligned; the last column is not padded.
  auto printRow = [&](const char* marker, const std::vector<std::string>& cells) {
    std::printf("%s", marker);
    for (size_t c = 0; c < cells.size(); ++c) {
      const bool number = c == 0 || c == 4;
      const bool last = c + 1 == cells.size();
      if (last) std::printf(" %s", cells[c].c_str());
      else std::printf(number ? " %*s " : " %-*s ", int(widths[c]), cells[c].c_str());
    }
    std::printf("\n");
  };
  printRow(" ", heads);
  for (size_t i = 0; i < rows.size(); ++i) {
    const MediaEntry& e = catalogue.media[i];
    printRow(e.index == defaultIndex ? "*" : " ", rows[i]);
    const SoundFacts& sound = sounds[i];
    if (sound.read)
      std::printf("      sound: %d Hz, %d channel%s, %s, %lld samples (%.3f s)\n",
                  sound.format.sampleRate, sound.format.channels, sound.format.channels == 1 ? "" : "s",
                  audio::sampleFormatName(sound.format.sampleFormat),
                  static_cast<long long>(sound.format.frames), sound.format.seconds());
    if (!e.servable && !e.reason.empty()) std::printf("      not served: %s\n", printable(e.reason).c_str());
    if (e.servable && !sound.reason.empty()) std::printf("      not served: %s\n", printable(sound.reason).c_str());
    for (const std::string& note : e.notes) std::printf("      note: %s\n", printable(note).c_str());
    for (const std::string& p : e.paths) std::printf("      locator: %s\n", printable(p).c_str());
    if (!e.resolvedPath.empty()) std::printf("      found: %s\n", printable(e.resolvedPath).c_str());
    for (int c : compositions.compositionsUsing(e.index))
      std::printf("      used by composition %d \"%s\"\n", c, printable(compositions.find(c)->name).c_str());
  }
}

int runMedia(const MediaOptions& o) {
  std::string resolved, error;
  auto fail = [&](const std::string& message) {
    if (o.json) printJsonError(1, message);
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
  };
  if (!resolveFile(o.file, resolved, error)) return fail(error);
  MediaFile file;
  const int opened = file.open(resolved);
  if (opened < 0) return fail("omfsrc: " + o.file + ": " + file.openFailureReason());
  // Without the walk's picture media OMFInput serves the catalogue's first
  // servable picture media, or nothing (then nothing is marked).
  const int defaultIndex = file.defaultSelection().index;
  const std::vector<SoundFacts> sounds = readSoundFacts(file);
  // Which compositions play each media; a file whose compositions cannot be
  // read lists its media all the same.
  Result<composition::CompositionSet> read = composition::readCompositions(file.reader().omfFile, file.catalogue());
  const composition::CompositionSet compositions = read ? std::move(read.value()) : composition::CompositionSet{};
  if (o.json) {
    // Names and paths are file bytes: anything that is not UTF-8 is replaced
    // rather than allowed to abort the listing.
    const std::string text = toJson(resolved, file.catalogue(), defaultIndex, sounds,
                                    readStreamFieldOrders(file), compositions)
                                 .dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    std::printf("%s\n", text.c_str());
  } else {
    printTable(resolved, file.catalogue(), defaultIndex, sounds, compositions);
  }
  return finishStandardOutput() ? 0 : 1;
}

const CommandRegistrar registrar{"media", [](CLI::App& app, int& exitCode) {
  auto options = std::make_shared<MediaOptions>();
  CLI::App* cmd = app.add_subcommand("media", "List every media an OMF file describes, numbered as --media takes them");
  cmd->add_option("file", options->file, "OMF file")->required();
  cmd->add_flag("--json", options->json, "Print JSON");
  cmd->callback([options, &exitCode] { exitCode = runMedia(*options); });
}};

}  // namespace
}  // namespace omfsrc::cli
