// omfsrc compositions FILE [--json]: the file's edited timelines, one line
// each.  omfsrc timeline FILE [--composition N] [--json]: one of them,
// resolved to the media: a table per track for people, the whole resolved
// timeline as JSON for programs (schema in the README and the man page).
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "composition/composition.h"
#include "composition_json.h"
#include "json_fields.h"
#include "media/media_file.h"
#include "served_media.h"

namespace omfsrc::cli {
namespace {

using namespace omfsrc::composition;

// Shared by both commands; `compositions` reads only file and json.
struct CompositionOptions {
  std::string file;
  int composition = 0;  // 0: the first primary composition, else the first
  bool json = false;
};

// "HH:MM:SS.mmm".
std::string durationText(double seconds) {
  // Negative values, NaN (which fails the >= test) and values above 1e9 print as zero. For
  // example, 3725.5 s is 3725500 ms, which prints as 01:02:05.500.
  if (!(seconds >= 0) || seconds > 1e9) seconds = 0;
  const auto ms = static_cast<long long>(std::llround(seconds * 1000));
  char text[48];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                ms % 1000);
  return text;
}

// Tallies tracks by the integer value of their kind, then prints the counts in the fixed order
// picture, sound, timecode, other. Kinds without tracks are skipped, and a composition with none
// at all reads "no tracks".
std::string tracksText(const Composition& c) {
  int counts[4] = {};
  for (const Track& t : c.tracks) ++counts[static_cast<int>(t.kind)];
  std::string text;
  const DataKind kinds[] = {DataKind::Picture, DataKind::Sound, DataKind::Timecode, DataKind::Other};
  for (DataKind k : kinds) {
    const int n = counts[static_cast<int>(k)];
    if (n == 0) continue;
    if (!text.empty()) text += ", ";
    text += std::to_string(n) + " " + dataKindName(k);
  }
  return text.empty() ? "no tracks" : text;
}

// Opens the file and reads its compositions; false with the message printed.
bool openCompositions(const CompositionOptions& o, MediaFile& file, std::string& resolved, CompositionSet& set) {
  std::string error;
  // In JSON mode the error is also printed as JSON, and the message still goes to standard error
  // in both modes.
  auto fail = [&](const std::string& message) {
    if (o.json) printJsonError(1, message);
    std::fprintf(stderr, "%s\n", message.c_str());
    return false;
  };
  if (!resolveFile(o.file, resolved, error)) return fail(error);
  if (file.open(resolved) < 0) return fail("omfsrc: " + o.file + ": " + file.openFailureReason());
  Result<CompositionSet> read = readCompositions(file.reader().omfFile, file.catalogue());
  if (!read) return fail("omfsrc: " + o.file + ": " + read.error().message);
  set = std::move(read.value());
  return true;
}

void printJson(const nlohmann::ordered_json& j) {
  // Indent of two spaces, non-ASCII kept as is, and invalid UTF-8 in names replaced rather than
  // left to make nlohmann throw.
  std::printf("%s\n", j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

int runCompositions(const CompositionOptions& o) {
  MediaFile file;
  std::string resolved;
  CompositionSet set;
  if (!openCompositions(o, file, resolved, set)) return 1;
  if (o.json) {
    printJson(compositionListJson(resolved, set));
    // The exit code comes from the flush, so output that cannot be delivered, such as to a closed
    // pipe, ends with 1.
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  std::printf("%s: revision %d, %zu composition%s\n", resolved.c_str(), set.revision, set.compositions.size(),
              set.compositions.size() == 1 ? "" : "s");
  if (!set.compositions.empty()) {
    std::printf("  %3s  %-12s  %-28s  %s  %s\n", "#", "duration", "tracks", "media", "name");
    for (const Composition& c : set.compositions)
      std::printf("  %3d  %-12s  %-28s  %-5s  %s%s\n", c.index, durationText(c.durationSeconds()).c_str(),
                  tracksText(c).c_str(), c.allMediaAvailable() ? "all" : "some", c.name.c_str(),
                  c.primary ? " (primary)" : "");
  }
  // The reader stopped collecting at kMaxItems; the line tells people the list is cut short.
  if (set.truncated) std::printf("  (listing stopped after %zu items)\n", kMaxItems);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

std::string uidText(const omfUID_t& id) {
  return "(" + std::to_string(id.prefix) + ", " + std::to_string(id.major) + ", " + std::to_string(id.minor) + ")";
}

// A constant value prints as its rational. A varying one prints "steps" for Constant
// interpolation, "linear" for any other, then each control point as (time -> value).
std::string valueText(const Value& v) {
  if (!v.varying) return rationalText(v.constant);
  std::string text = v.interpolation == Interpolation::Constant ? "steps" : "linear";
  for (const ControlPoint& p : v.points) text += " (" + rationalText(p.time) + " -> " + rationalText(p.value) + ")";
  return text;
}

// One segment per media span, joined by "; ". A span with mediaIndex above 0 names the catalogue
// media and its range, and any reason follows after ": ". A span without media reads "missing: "
// and its reason. Fades appear only with a positive length.
std::string clipText(const Clip& c, const MediaCatalogue& catalogue) {
  std::string text;
  for (const MediaSpan& s : c.media) {
    if (!text.empty()) text += "; ";
    if (s.mediaIndex > 0) {
      const MediaEntry* e = catalogue.find(s.mediaIndex);
      text += "media " + std::to_string(s.mediaIndex) + " \"" + (e != nullptr ? e->name : "") + "\" from " +
              std::to_string(s.mediaOffset) + " for " + std::to_string(s.lengthInMedia);
      if (s.pastEnd) text += " (past the media's end)";
    }
    if (!s.reason.empty()) text += (s.mediaIndex > 0 ? ": " : "missing: ") + s.reason;
  }
  if (c.fadeIn.length > 0) text += "; fade in " + std::to_string(c.fadeIn.length);
  if (c.fadeOut.length > 0) text += "; fade out " + std::to_string(c.fadeOut.length);
  for (const Gain& g : c.gains) text += "; gain " + valueText(g.multiplier);
  if (c.pan) text += "; pan " + valueText(c.pan->pan);
  return text;
}

int runTimeline(const CompositionOptions& o) {
  MediaFile file;
  std::string resolved;
  CompositionSet set;
  if (!openCompositions(o, file, resolved, set)) return 1;
  const Composition* c = nullptr;
  // An explicit number must exist; a null result leads to the error below.
  if (o.composition > 0) {
    c = set.find(o.composition);
  } else {
    for (const Composition& x : set.compositions)
      if (c == nullptr && x.primary) c = &x;
    if (c == nullptr && !set.compositions.empty()) c = &set.compositions.front();
  }
  if (c == nullptr) {
    // One message serves both the JSON error and standard error.
    const std::string message =
        "omfsrc: " + o.file + ": " +
        (set.compositions.empty() ? std::string("the file holds no composition")
                                  : "no composition " + std::to_string(o.composition) + " (the file has " +
                                        std::to_string(set.compositions.size()) + ")");
    if (o.json) printJsonError(1, message);
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
  }
  if (o.json) {
    printJson(timelineJson(resolved, set, *c));
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  std::printf("%s: composition %d \"%s\" %s, %s\n", resolved.c_str(), c->index, c->name.c_str(),
              uidText(c->mobId).c_str(), durationText(c->durationSeconds()).c_str());
  for (const Track& t : c->tracks) {
    std::printf("\ntrack %u%s%s: %s, edit rate %s, %lld units\n", t.trackId, t.name.empty() ? "" : " ",
                t.name.empty() ? "" : ("\"" + t.name + "\"").c_str(), dataKindName(t.kind),
                rationalText(t.editRate).c_str(), static_cast<long long>(t.length));
    std::printf("  %4s  %-10s  %-6s  %10s  %10s  %s\n", "#", "item", "class", "position", "length", "what");
    // The track's own reason is printed under its header, before its items.
    if (!t.reason.empty()) std::printf("  %s\n", t.reason.c_str());
    int n = 0;
    for (const Item& i : t.items) {
      std::string what;
      // Item kinds without a case here leave what empty, so only their reason and notes appear.
      switch (i.kind) {
        case ItemKind::Clip: what = clipText(i.clip, file.catalogue()); break;
        case ItemKind::Transition:
          what = std::string(transitionKindName(i.transition.kind)) + " " + i.transition.effectId + ", cut at " +
                 std::to_string(i.transition.cutPoint);
          break;
        case ItemKind::Effect:
          what = std::string(effectKindName(i.effect.kind)) + " " + i.effect.effectId +
                 (i.effect.drawn ? "" : std::string(", not drawn, ") + effectFallbackName(i.effect.fallback) + " used") +
                 "; " + clipText(i.clip, file.catalogue());
          break;
        case ItemKind::Timecode:
          // A timecode item without a value shows only its reason, if any.
          if (i.timecode) what = timecodeText(*i.timecode) + " at " + std::to_string(i.timecode->fps) + " fps";
          break;
        default: break;
      }
      if (!i.reason.empty()) what += (what.empty() ? "" : "; ") + i.reason;
      for (const std::string& note : i.notes) what += "; " + note;
      // Items are numbered from 1 within each track.
      std::printf("  %4d  %-10s  %-6s  %10lld  %10lld  %s\n", ++n, itemKindName(i.kind), i.component.c_str(),
                  static_cast<long long>(i.position), static_cast<long long>(i.length), what.c_str());
    }
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// Each command makes its own CompositionOptions, held by its callback.
const CommandRegistrar compositionsRegistrar{"compositions", [](CLI::App& app, int& exitCode) {
  auto options = std::make_shared<CompositionOptions>();
  CLI::App* cmd = app.add_subcommand("compositions", "List the edited timelines (composition mobs) of an OMF file");
  cmd->add_option("file", options->file, "OMF file")->required();
  cmd->add_flag("--json", options->json, "Print JSON");
  cmd->callback([options, &exitCode] { exitCode = runCompositions(*options); });
}};

const CommandRegistrar timelineRegistrar{"timeline", [](CLI::App& app, int& exitCode) {
  auto options = std::make_shared<CompositionOptions>();
  CLI::App* cmd = app.add_subcommand("timeline", "Print one composition's tracks, resolved to the file's media");
  cmd->add_option("file", options->file, "OMF file")->required();
  cmd->add_option("--composition", options->composition,
                  "Composition N as `omfsrc compositions` numbers them (default: the primary one, else the first)")
      ->check(CLI::Range(1, INT_MAX));
  cmd->add_flag("--json", options->json, "Print the resolved timeline as JSON");
  cmd->callback([options, &exitCode] { exitCode = runTimeline(*options); });
}};

}  // namespace
}  // namespace omfsrc::cli
