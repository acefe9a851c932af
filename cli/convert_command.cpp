// omfsrc convert FILE --to ardour DIR | --to mlt OUT.mlt [--composition N]
// [--force]: a composition as a session another program opens, with every
// clip's media extracted beside it.
//
// The output is built whole under a temporary name beside it and renamed
// into place at the end, so an interrupted or failed conversion leaves no
// half session; an existing non-empty output is replaced only with --force.
// An MLT project is a file with its media in a folder beside it (OUT_media/
// for OUT.mlt); both are built in one temporary folder and moved out of it.
#include <CLI/CLI.hpp>
#include <sndfile.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <map>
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
#include "session/mlt_project.h"
#include "export/media_exporter.h"
#include "export/video_description.h"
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

std::optional<session::FrameRate> firstRate(const Composition& comp, composition::DataKind kind) {
  for (const composition::Track& t : comp.tracks)
    if (t.kind == kind && t.editRate.num > 0 && t.editRate.den > 0) return session::FrameRate{t.editRate.num, t.editRate.den};
  return std::nullopt;
}

// Copies `length` frames from `start` of the WAV `from` into a new WAV `to`
// of the same format, after `silence` frames of silence; libsndfile's
// doubles carry every PCM depth unchanged.
bool copySpan(const fs::path& from, const fs::path& to, std::int64_t start, std::int64_t length, std::int64_t silence,
              std::string& why) {
  SF_INFO in{};
  SNDFILE* src = sf_open(from.c_str(), SFM_READ, &in);
  if (src == nullptr) {
    why = "cannot read " + from.string() + ": " + sf_strerror(nullptr);
    return false;
  }
  SF_INFO outInfo{};
  outInfo.samplerate = in.samplerate;
  outInfo.channels = in.channels;
  outInfo.format = in.format;
  SNDFILE* dst = sf_open(to.c_str(), SFM_WRITE, &outInfo);
  bool ok = dst != nullptr && sf_seek(src, start, SEEK_SET) == start;
  std::vector<double> buf(static_cast<std::size_t>(4096) * static_cast<std::size_t>(std::max(1, in.channels)));
  while (ok && silence > 0) {
    const sf_count_t n = std::min<std::int64_t>(silence, 4096);
    ok = sf_writef_double(dst, buf.data(), n) == n;
    silence -= n;
  }
  while (ok && length > 0) {
    const sf_count_t want = std::min<std::int64_t>(length, 4096);
    const sf_count_t got = sf_readf_double(src, buf.data(), want);
    ok = got == want && sf_writef_double(dst, buf.data(), got) == got;
    length -= want;
  }
  if (!ok) why = "cannot copy a clip's span into " + to.string();
  if (dst != nullptr && sf_close(dst) != 0) ok = false;
  sf_close(src);
  return ok;
}

// The MLT half of a conversion: the project file beside its media folder,
// both moved out of the scratch folder once everything is written.
int writeMltProject(const ConvertOptions& o, const Composition& comp, const session::SessionPlan& wholePlan,
                    std::vector<std::string>& notes, ScratchFolder& scratch, const fs::path& target,
                    const fs::path& mediaTarget, const std::string& resolved, std::size_t mediaCount) {
  auto fail = [&](const std::string& why) {
    std::fprintf(stderr, "omfsrc: %s: %s\n", o.file.c_str(), why.c_str());
    return 1;
  };
  const fs::path builtMedia = scratch.path / mediaTarget.filename();
  const fs::path& builtMediaDir = builtMedia;
  // melt 7.12 seeks into a sound file only roughly (up to a frame off at
  // most rates), and places it exactly only from its first sample, so every
  // clip gets its span of media as a file of its own that it plays from the
  // start; the whole media files are not kept.
  session::SessionPlan plan = wholePlan;
  plan.sources.clear();
  for (std::string& n : notes)
    if (const auto at = n.find(": Ardour holds no picture"); at != std::string::npos)
      n = n.substr(0, at) + ": this project carries sound only";
  std::vector<std::int64_t> starts;  // each clip's first sample in its whole media
  for (session::Track& t : plan.tracks)
    for (session::Region& r : t.regions) {
      const session::Source& whole = wholePlan.sources.at(r.source);
      r.source = plan.sources.size();
      plan.sources.push_back({whole.fileName, whole.channels, r.length});
      starts.push_back(r.start);
      r.start = 0;
    }
  session::MltProfile profile;
  profile.rate = session::chooseFrameRate(plan, firstRate(comp, composition::DataKind::Picture),
                                          firstRate(comp, composition::DataKind::Timecode));
  // A frame of silence before each clip that does not start the timeline:
  // MLT's volume filter ramps into a frame from the level of the one before,
  // and that frame must be one the clip's own track plays. (A clip on the
  // first frame has none: its first frame plays at one level.)
  const std::int64_t frameNum = static_cast<std::int64_t>(plan.sampleRate) * profile.rate.den;
  const std::int64_t samplesPerFrame = frameNum % profile.rate.num == 0 ? frameNum / profile.rate.num : 0;
  std::set<std::string> wholeFiles;
  int clipNumber = 0;
  for (session::Track& t : plan.tracks)
    for (session::Region& r : t.regions) {
      const std::int64_t start = starts[static_cast<std::size_t>(clipNumber)];
      const std::string& wholeName = plan.sources[r.source].fileName;
      wholeFiles.insert(wholeName);
      char prefix[32];
      std::snprintf(prefix, sizeof prefix, "clip%03d_", ++clipNumber);
      const std::string fileName = prefix + wholeName;
      const std::int64_t lead = samplesPerFrame > 0 && r.position >= samplesPerFrame ? samplesPerFrame : 0;
      std::string why;
      if (!copySpan(builtMediaDir / wholeName, builtMediaDir / fileName, start, r.length, lead, why))
        return fail(why);
      plan.sources[r.source].fileName = fileName;
      plan.sources[r.source].leadingSilence = lead;
      plan.sources[r.source].length = lead + r.length;
    }
  for (const std::string& f : wholeFiles) {
    std::error_code ec;
    fs::remove(builtMediaDir / f, ec);
  }
  // Picture tracks: each picture media a clip plays, exported once as MKV
  // (copied as stored where it can be, else lossless), and the clips placed
  // at the picture track's own rate, the profile's.
  std::vector<session::PictureTrack> pictures;
  std::map<int, std::string> pictureFiles;
  std::int64_t pictureFrames = 0;
  for (const composition::Track& t : comp.tracks) {
    if (t.kind != composition::DataKind::Picture) continue;
    session::PictureTrack track;
    track.name = !t.name.empty() ? t.name : "V" + std::to_string(t.trackId);
    const composition::Rational profileRate{profile.rate.num, profile.rate.den};
    auto frames = [&](std::int64_t units) {
      return composition::convertPosition(units, t.editRate, profileRate).value_or(0);
    };
    std::int64_t dissolve = 0;
    for (const composition::Item& it : t.items) {
      const std::string where = track.name + " at " + std::to_string(it.position);
      if (it.kind == composition::ItemKind::Transition) {
        if (it.transition.drawn && it.transition.wipeNumber == 0) dissolve = frames(it.length);
        else notes.push_back(where + ": transition " + it.transition.effectId + " is drawn as a cut");
        continue;
      }
      if (it.kind == composition::ItemKind::Effect && !it.effect.drawn)
        notes.push_back(where + ": effect " + it.effect.effectId + " is not carried");
      if (it.kind != composition::ItemKind::Clip && !(it.kind == composition::ItemKind::Effect && !it.clip.media.empty())) {
        dissolve = 0;
        continue;
      }
      for (const composition::MediaSpan& span : it.clip.media) {
        if (!span.available()) {
          notes.push_back(where + ": picture media missing" + (span.reason.empty() ? "" : " (" + span.reason + ")"));
          continue;
        }
        if (!pictureFiles.count(span.mediaIndex)) {
          CommandRequest request = pictureRequest();
          request.file = o.file;
          request.media = span.mediaIndex;
          ServedMedia served;
          std::string error;
          if (!served.open(request, error)) return fail("picture media " + std::to_string(span.mediaIndex) + ": " + error);
          const MediaEntry* entry = served.file().catalogue().find(span.mediaIndex);
          const std::string fileName = mediaFileName(span.mediaIndex, entry != nullptr ? entry->name : "", ".mkv");
          exporting::ExportRequest request_;
          request_.outputPath = (builtMedia / fileName).string();
          request_.container = exporting::Container::Matroska;
          request_.videoMode = exporting::VideoMode::Copy;
          request_.descriptor = served.descriptor();
          request_.codecKind = served.codecKind();
          request_.video = exporting::describeVideo(request_.descriptor, request_.codecKind, -1);
          request_.reproducible = true;
          exporting::ExportSummary summary;
          std::string why;
          std::unique_ptr<Progress> progress;
          const bool exported = exporting::exportMedia(
              served.source(), request_, {},
              [&](int64_t done, int64_t total) {
                if (!progress) progress = std::make_unique<Progress>(total, o.quiet);
                progress->update(done);
                return true;
              },
              summary, why);
          if (progress) progress->finish();
          if (!exported) return fail("picture media " + std::to_string(span.mediaIndex) + ": " + why);
          pictureFiles[span.mediaIndex] = fileName;
          if (pictures.empty() && track.clips.empty()) {
            const MediaDescriptor& d = served.descriptor();
            const std::uint32_t w = d.DisplayWidth ? d.DisplayWidth : d.StoredWidth;
            const std::uint32_t h = d.DisplayHeight ? d.DisplayHeight : d.StoredHeight;
            if (w > 0 && h > 0) {
              profile.width = static_cast<int>(w);
              profile.height = static_cast<int>(h);
              profile.colorspace = h <= 576 ? 601 : 709;
            }
          }
        }
        session::PictureClip clip;
        clip.fileName = pictureFiles[span.mediaIndex];
        clip.position = frames(span.position);
        clip.in = span.mediaOffset;
        clip.length = frames(span.position + span.length) - clip.position;
        clip.dissolve = &span == &it.clip.media.front() ? dissolve : 0;
        track.clips.push_back(clip);
      }
      dissolve = 0;
    }
    pictureFrames = std::max(pictureFrames, frames(t.length));
    pictures.push_back(std::move(track));
  }
  for (auto n = notes.begin(); n != notes.end();)
    n = n->find(": this project carries sound only") != std::string::npos ? notes.erase(n) : n + 1;

  Result<std::string> xml =
      session::mltProjectXml(plan, pictures, profile, mediaTarget.filename().string(), pictureFrames, notes);
  if (!xml) return fail(xml.error().message);
  const fs::path builtProject = scratch.path / target.filename();
  {
    std::ofstream out(builtProject, std::ios::binary);
    out << *xml;
    out.close();
    if (!out) return fail("cannot write " + target.filename().string());
  }
  {
    std::ofstream out(builtMedia / "omfsrc-notes.txt", std::ios::binary);
    out << "Converted by omfsrc from " << resolved << ", composition " << comp.index << " \"" << comp.name << "\"\n";
    for (const std::string& n : notes) out << "- " << n << "\n";
    out.close();
    if (!out) return fail("cannot write the project's notes");
  }
  std::string why;
  if (!putInPlace(builtMedia, mediaTarget, o.force, why)) return fail(why);
  if (!putInPlace(builtProject, target, o.force, why)) {
    // No media folder without its project: it goes back to be removed.
    std::error_code ec;
    fs::rename(mediaTarget, builtMedia, ec);
    return fail(why);
  }

  for (const std::string& n : notes) std::fprintf(stderr, "omfsrc: %s: %s\n", o.file.c_str(), n.c_str());
  std::size_t regions = 0;
  for (const session::Track& t : plan.tracks) regions += t.regions.size();
  std::fprintf(stderr, "omfsrc: %s: composition %d: %zu tracks, %zu clips, %zu media at %lld/%lld fps into %s\n",
               o.file.c_str(), comp.index, plan.tracks.size(), regions, mediaCount,
               static_cast<long long>(profile.rate.num), static_cast<long long>(profile.rate.den), o.output.c_str());
  return 0;
}

int runConvert(const ConvertOptions& o) {
  const std::string name = o.file;
  auto fail = [&](const std::string& why) {
    std::fprintf(stderr, "omfsrc: %s: %s\n", name.c_str(), why.c_str());
    return 1;
  };
  const bool mlt = o.to == "mlt";
  if (o.to != "ardour" && !mlt) {
    std::fprintf(stderr, "omfsrc convert: --to must be ardour or mlt, not \"%s\"\n", o.to.c_str());
    return kUsage;
  }
  const fs::path target = fs::absolute(fs::path(o.output).lexically_normal());
  std::string sessionName = target.filename().string();
  if (sessionName.empty() || sessionName == "." || sessionName == "..") {
    std::fprintf(stderr, "omfsrc convert: %s does not name a %s\n", o.output.c_str(),
                 mlt ? "project file" : "session folder");
    return kUsage;
  }
  // OUT.mlt keeps its media in OUT_media beside it.
  const std::string projectStem = mlt ? target.stem().string() : sessionName;
  const fs::path mediaTarget = mlt ? target.parent_path() / (projectStem + "_media") : target;
  bool exists = false;
  if (mlt) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(target, ec)) && !o.force)
      return fail(o.output + " exists (give --force to replace it)");
    if (!emptyOrMissing(mediaTarget, exists) && !o.force)
      return fail(mediaTarget.string() + " exists and is not empty (give --force to replace it)");
  } else if (!emptyOrMissing(target, exists) && !o.force) {
    return fail(o.output + " exists and is not empty (give --force to replace it)");
  }

  std::string resolved, error;
  if (!resolveFile(o.file, resolved, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  MediaFile file;
  if (Status opened = file.open(resolved); !opened) return fail(opened.error().message);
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
  const fs::path audioDir =
      mlt ? scratch.path / mediaTarget.filename() : scratch.path / "interchange" / sessionName / "audiofiles";
  std::error_code ec;
  if (!mlt) {
    // The folders Ardour makes for a new session, so that it finds what it expects.
    for (const char* sub : {"analysis", "dead", "export", "externals", "peaks", "plugins"})
      fs::create_directories(scratch.path / sub, ec);
    fs::create_directories(scratch.path / "interchange" / sessionName / "midifiles", ec);
  }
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
  // An MLT project holds picture too: a composition of picture alone has an
  // empty sound plan, not a failure.
  const bool hasPicture = std::any_of(comp->tracks.begin(), comp->tracks.end(), [](const composition::Track& t) {
    return t.kind == composition::DataKind::Picture;
  });
  if (!plan && mlt && hasPicture) {
    session::SessionPlan empty;
    empty.name = sessionName;
    plan = std::move(empty);
  }
  if (!plan) return fail(plan.error().message);
  notes.insert(notes.end(), plan->notes.begin(), plan->notes.end());
  if (mlt) return writeMltProject(o, *comp, *plan, notes, scratch, target, mediaTarget, resolved, media.size());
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
  cmd->add_option("--to", options->to, "Target program: ardour (a session folder) or mlt (a project file, media in OUT_media beside it)")->required();
  cmd->add_option("output", options->output, "Session folder (ardour) or project file (mlt) to create")->required();
  cmd->add_option("--composition", options->composition,
                  "Composition N as `omfsrc compositions` numbers them (default: the primary one, else the first)")
      ->check(CLI::Range(1, INT_MAX));
  cmd->add_flag("--force", options->force, "Replace an existing output");
  cmd->add_flag("--mono-master", options->monoMaster, "A mono master bus (no pan law), for checking a track alone");
  cmd->add_flag("-q,--quiet", options->quiet, "No progress display");
  cmd->callback([options, &exitCode] { exitCode = runConvert(*options); });
}};

}  // namespace
}  // namespace omfsrc::cli
