// omfsrc convert FILE --to ardour DIR [--composition N] [--force]: a
// composition as a session another program opens, with every clip's media
// extracted beside it.
//
// The folder is built whole under a temporary name beside DIR and renamed
// into place at the end, so an interrupted or failed conversion leaves no
// half session; an existing non-empty DIR is replaced only with --force.
#include <CLI/CLI.hpp>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "command.h"
#include "composition/composition.h"
#include "media/media_file.h"
#include "progress.h"
#include "served_media.h"
#include "session/ardour_session.h"
#include "session/plan_from_composition.h"
#include "sound_export.h"

namespace omfsrc::cli {
namespace {

namespace fs = std::filesystem;
using composition::Composition;
using composition::CompositionSet;

constexpr int kUsage = 2;

struct ConvertOptions {
  std::string file;
  std::string to;
  std::string output;
  int composition = 0;  // 0: the primary one, else the first
  bool force = false;
  bool quiet = false;
  bool monoMaster = false;
};

// A folder that is removed when it goes out of scope, unless kept.
struct ScratchFolder {
  fs::path path;
  bool keep = false;
  ~ScratchFolder() {
    if (keep || path.empty()) return;
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const Composition* chooseComposition(const CompositionSet& set, int n) {
  if (n > 0) return set.find(n);
  for (const Composition& c : set.compositions)
    if (c.primary) return &c;
  return set.compositions.empty() ? nullptr : &set.compositions.front();
}

bool emptyOrMissing(const fs::path& p, bool& exists) {
  std::error_code ec;
  exists = fs::exists(fs::symlink_status(p, ec));
  if (!exists) return true;
  return fs::is_directory(fs::symlink_status(p, ec)) && fs::is_empty(p, ec);
}

// Moves the finished folder to `target`; an old one (allowed by --force) is
// moved aside first and removed only once the new one is in place.
bool putInPlace(const fs::path& built, const fs::path& target, bool replace, std::string& why) {
  std::error_code ec;
  fs::path old;
  if (replace && fs::exists(fs::symlink_status(target, ec))) {
    old = target;
    old += ".old-" + std::to_string(::getpid());
    fs::rename(target, old, ec);
    if (ec) {
      why = "cannot move the old " + target.string() + " aside: " + ec.message();
      return false;
    }
  }
  fs::rename(built, target, ec);
  if (ec) {
    why = "cannot rename " + built.string() + " to " + target.string() + ": " + ec.message();
    if (!old.empty()) fs::rename(old, target, ec);
    return false;
  }
  if (!old.empty()) fs::remove_all(old, ec);
  return true;
}

int runConvert(const ConvertOptions& o) {
  const std::string name = o.file;
  auto fail = [&](const std::string& why) {
    std::fprintf(stderr, "omfsrc: %s: %s\n", name.c_str(), why.c_str());
    return 1;
  };
  if (o.to != "ardour") {
    std::fprintf(stderr, "omfsrc convert: --to must be ardour, not \"%s\"\n", o.to.c_str());
    return kUsage;
  }
  const fs::path target = fs::absolute(fs::path(o.output).lexically_normal());
  std::string sessionName = target.filename().string();
  if (sessionName.empty() || sessionName == "." || sessionName == "..") {
    std::fprintf(stderr, "omfsrc convert: %s does not name a session folder\n", o.output.c_str());
    return kUsage;
  }
  bool exists = false;
  if (!emptyOrMissing(target, exists) && !o.force)
    return fail(o.output + " exists and is not empty (give --force to replace it)");

  std::string resolved, error;
  if (!resolveFile(o.file, resolved, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  MediaFile file;
  if (file.open(resolved) < 0) return fail(file.openFailureReason());
  Result<CompositionSet> read = composition::readCompositions(file.reader().omfFile, file.catalogue());
  if (!read) return fail(read.error().message);
  const Composition* comp = chooseComposition(*read, o.composition);
  if (comp == nullptr)
    return fail(read->compositions.empty() ? std::string("the file holds no composition")
                                           : "no composition " + std::to_string(o.composition) + " (the file has " +
                                                 std::to_string(read->compositions.size()) + ")");

  // The sound media the composition's sound tracks play, once each.
  std::set<int> wanted;
  for (const composition::Track& t : comp->tracks)
    if (t.kind == composition::DataKind::Sound)
      for (const composition::Item& it : t.items)
        for (const composition::MediaSpan& s : it.clip.media)
          if (s.available()) wanted.insert(s.mediaIndex);

  ScratchFolder scratch;
  {
    std::string pattern = (target.parent_path() / ("." + sessionName + ".omfsrc-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return fail("cannot create a folder beside " + o.output);
    scratch.path = pattern;
  }
  const fs::path audioDir = scratch.path / "interchange" / sessionName / "audiofiles";
  std::error_code ec;
  // The folders Ardour makes for a new session, so that it finds what it expects.
  for (const char* sub : {"analysis", "dead", "export", "externals", "peaks", "plugins"})
    fs::create_directories(scratch.path / sub, ec);
  fs::create_directories(scratch.path / "interchange" / sessionName / "midifiles", ec);
  fs::create_directories(audioDir, ec);
  if (ec) return fail("cannot create " + audioDir.string() + ": " + ec.message());

  std::vector<std::string> notes;
  std::vector<session::SoundMedia> media;
  Progress progress(static_cast<int64_t>(wanted.size()), o.quiet);
  int64_t done = 0;
  for (int index : wanted) {
    const MediaEntry* entry = file.catalogue().find(index);
    std::string why;
    std::unique_ptr<audio::SoundSource> source;
    Result<MediaSelection> selection = file.selectSound(index);
    if (selection) {
      Result<std::unique_ptr<audio::SoundSource>> opened = file.openSoundSource(*selection);
      if (opened) source = std::move(opened.value());
      else why = opened.error().message;
    } else {
      why = selection.error().message;
    }
    if (!source) {
      notes.push_back("media " + std::to_string(index) + " cannot be read: " + why + "; its clips are left out");
      progress.update(++done);
      continue;
    }
    session::SoundMedia m;
    m.mediaIndex = index;
    m.name = entry != nullptr ? entry->name : "";
    // Mob names are often the file names they were imported from
    // ("sweep_up.wav"): the extension is not said twice.
    std::string stem = m.name;
    for (const char* ext : {".wav", ".aif", ".aiff", ".aifc", ".WAV", ".AIF", ".AIFF", ".AIFC"})
      if (stem.size() > std::strlen(ext) && stem.compare(stem.size() - std::strlen(ext), std::string::npos, ext) == 0) {
        stem.resize(stem.size() - std::strlen(ext));
        break;
      }
    m.fileName = mediaFileName(index, stem, ".wav");
    m.channels = source->format().channels;
    m.sampleRate = source->format().sampleRate;
    m.samples = source->format().frames;
    if (exportSound(*source, SoundContainer::Wav, (audioDir / m.fileName).string(), why) != SoundExport::Written) {
      progress.finish();
      return fail("media " + std::to_string(index) + ": " + why);
    }
    media.push_back(std::move(m));
    progress.update(++done);
  }
  progress.finish();

  Result<session::SessionPlan> plan =
      session::planFromComposition(*comp, media, {sessionName, o.monoMaster ? 1 : 2});
  if (!plan) return fail(plan.error().message);
  notes.insert(notes.end(), plan->notes.begin(), plan->notes.end());
  Result<std::string> xml = session::ardourSessionXml(*plan);
  if (!xml) return fail(xml.error().message);
  {
    std::ofstream out(scratch.path / (sessionName + ".ardour"), std::ios::binary);
    out << *xml;
    out.close();
    if (!out) return fail("cannot write " + sessionName + ".ardour");
  }
  // The notes travel with the session: what was left out, and the picture
  // tracks that Ardour cannot hold.
  {
    std::ofstream out(scratch.path / "omfsrc-notes.txt", std::ios::binary);
    out << "Converted by omfsrc from " << resolved << ", composition " << comp->index << " \"" << comp->name
        << "\"\n";
    for (const std::string& n : notes) out << "- " << n << "\n";
    out.close();
    if (!out) return fail("cannot write the session's notes");
  }
  std::string why;
  if (!putInPlace(scratch.path, target, o.force, why)) return fail(why);
  scratch.keep = true;

  for (const std::string& n : notes) std::fprintf(stderr, "omfsrc: %s: %s\n", name.c_str(), n.c_str());
  std::size_t regions = 0;
  for (const session::Track& t : plan->tracks) regions += t.regions.size();
  std::fprintf(stderr, "omfsrc: %s: composition %d: %zu tracks, %zu regions, %zu media into %s\n", name.c_str(),
               comp->index, plan->tracks.size(), regions, media.size(), o.output.c_str());
  return 0;
}

const CommandRegistrar convertRegistrar{"convert", [](CLI::App& app, int& exitCode) {
  auto options = std::make_shared<ConvertOptions>();
  CLI::App* cmd = app.add_subcommand("convert", "Write a composition as a session for another program");
  cmd->add_option("file", options->file, "OMF file")->required();
  cmd->add_option("--to", options->to, "Target program: ardour")->required();
  cmd->add_option("output", options->output, "Session folder to create")->required();
  cmd->add_option("--composition", options->composition,
                  "Composition N as `omfsrc compositions` numbers them (default: the primary one, else the first)")
      ->check(CLI::Range(1, INT_MAX));
  cmd->add_flag("--force", options->force, "Replace an existing non-empty output folder");
  cmd->add_flag("--mono-master", options->monoMaster, "A mono master bus (no pan law), for checking a track alone");
  cmd->add_flag("-q,--quiet", options->quiet, "No progress display");
  cmd->callback([options, &exitCode] { exitCode = runConvert(*options); });
}};

}  // namespace
}  // namespace omfsrc::cli
