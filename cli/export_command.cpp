// omfsrc export FILE -o OUT.mkv|OUT.mov: writes a picture media (the one
// OMFInput serves, or --media N) into Matroska or QuickTime, its essence
// copied as stored where the container takes it, otherwise decoded and
// encoded losslessly; the sound that belongs with it goes in whole (--no-audio
// leaves it out, --audio N picks).  A file with sound and no picture media,
// or an output named .mka or .wav, gets the sound alone.
#include <CLI/CLI.hpp>

#include <climits>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "command.h"
#include "composition_export.h"
#include "export/media_exporter.h"
#include "export/sound_media.h"
#include "served_media.h"
#include "sound_export.h"

namespace omfsrc::cli {
namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Set by SIGINT/SIGTERM: the export stops after the current frame and removes
// its temporary file instead of leaving it behind.
volatile std::sig_atomic_t stopRequested = 0;
void requestStop(int) { stopRequested = 1; }

// "frame 12 of 100" on stderr, rewritten in place, only when stderr is a
// terminal (a log file should not fill with carriage returns); the same line
// as `frames` writes.
class Progress {
 public:
  Progress() : shown_(isatty(STDERR_FILENO)) {}
  ~Progress() { finish(); }
  void update(int64_t done, int64_t total) {
    if (!shown_) return;
    std::fprintf(stderr, "\rframe %lld of %lld", static_cast<long long>(done),
                 static_cast<long long>(total));
    active_ = true;
  }
  void finish() {
    if (active_) std::fputc('\n', stderr);
    active_ = false;
  }

 private:
  bool shown_;
  bool active_ = false;
};

struct ExportOptions {
  CommandRequest request = pictureRequest();
  std::string output;
  std::vector<int> audio;
  bool allAudio = false;
  bool noAudio = false;
  std::string video = "copy";
  int start = 0;
  int end = -1;
  int threads = 0;  // 0: one per processor
  int composition = 0;  // a composition instead of a media
  int track = 0;        // with composition: its picture track's TrackID
};

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// A file with sound media and no picture media that can be served: its
// export is a sound-only one.
bool soundOnlyFile(MediaFile& file) {
  if (file.reader().omfFile == nullptr) return false;
  bool sound = false;
  for (const MediaEntry& e : file.catalogue().media) {
    if (e.kind == MediaKind::Picture && e.servable) return false;
    sound = sound || e.kind == MediaKind::Sound;
  }
  return sound;
}

// The sound of `file` alone: into one sound file (.wav, .aiff, .w64, .flac:
// the one media --audio names, or the file's only sound media), or into
// Matroska or QuickTime with one track per media, each whole.
int exportSoundOnly(const ExportOptions& o, MediaFile& file, bool soundFile,
                    SoundContainer soundContainer, exporting::Container container) {
  const std::string& name = o.request.file;
  auto failWith = [&](const std::string& why) {
    std::fprintf(stderr, "omfsrc: %s: %s\n", name.c_str(), why.c_str());
    return kExitFailure;
  };
  std::vector<int> indices = o.audio;
  if (indices.empty())
    for (const MediaEntry& e : file.catalogue().media)
      if (e.kind == MediaKind::Sound) indices.push_back(e.index);
  if (indices.empty()) return failWith("the file holds no sound media");
  std::string why;
  if (soundFile) {
    if (indices.size() > 1)
      return failWith("the file holds " + std::to_string(indices.size()) +
                      " sound media and " + o.output +
                      " holds one: give --audio N, or write .mka for all of them");
    Result<MediaSelection> selection = file.selectSound(indices[0]);
    if (!selection) return failWith(selection.error().message);
    Result<std::unique_ptr<audio::SoundSource>> opened = file.openSoundSource(*selection);
    if (!opened) return failWith("media " + std::to_string(indices[0]) + ": " + opened.error().message);
    std::unique_ptr<audio::SoundSource> source = std::move(opened.value());
    switch (exportSound(*source, soundContainer, o.output, why)) {
      case SoundExport::Written: return 0;
      case SoundExport::OutputFailed:
        std::fprintf(stderr, "omfsrc: %s: %s\n", o.output.c_str(), why.c_str());
        return kExitFailure;
      case SoundExport::SourceFailed:
        return failWith("media " + std::to_string(indices[0]) + ": " + why);
    }
    return kExitFailure;
  }
  std::vector<std::unique_ptr<exporting::SoundTrack>> tracks;
  std::vector<exporting::SoundTrack*> sounds;
  std::vector<int> seen;
  for (int index : indices) {
    if (std::find(seen.begin(), seen.end(), index) != seen.end()) continue;  // asked for twice
    seen.push_back(index);
    std::unique_ptr<exporting::SoundTrack> track = exporting::openSoundTrack(file, index, why);
    if (!track) return failWith(why);
    sounds.push_back(track.get());
    tracks.push_back(std::move(track));
  }
  exporting::ExportRequest request;
  request.outputPath = o.output;
  request.container = container;
  exporting::showOnlyLibavErrors();
  exporting::ExportSummary summary;
  if (!exporting::exportSoundOnly(request, sounds, summary, why)) return failWith(why);
  return 0;
}

int runExport(const ExportOptions& o) {
  const std::string& file = o.request.file;
  auto failWith = [&](const std::string& why, int code = kExitFailure) {
    std::fprintf(stderr, "omfsrc: %s: %s\n", file.c_str(), why.c_str());
    return code;
  };
  if (o.track != 0 && o.composition == 0) return failWith("--track goes with --composition N", kExitUsage);
  if (o.composition > 0) {
    if (o.request.media != 0 || !o.audio.empty() || o.allAudio || o.video != "copy")
      return failWith("--composition N takes no --media, --audio, --all-audio or --video", kExitUsage);
    std::string resolved, error;
    if (resolveFile(file, resolved, error) && sameFile(resolved, o.output))
      return failWith("the output " + o.output + " is the OMF file itself");
    return exportComposition({file, o.output, o.composition, o.track, o.start, o.end, o.noAudio});
  }
  exporting::ExportRequest request;
  SoundContainer soundContainer = SoundContainer::Wav;
  const bool soundFile = containerForName(o.output, soundContainer);
  std::string ext = std::filesystem::path(o.output).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  const bool soundOnly = soundFile || ext == ".mka";
  // Standard output, or a FIFO or device whose name says no container,
  // gets Matroska, which needs no seeking.
  struct stat st {};
  const bool node = o.output == "-" || (::stat(o.output.c_str(), &st) == 0 &&
                                         (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)));
  if (o.output == "-" && isatty(STDOUT_FILENO)) {
    std::fprintf(stderr, "omfsrc: refusing to write binary video to a terminal; use -o FILE or a pipe\n");
    return kExitFailure;
  }
  if (node && !soundFile && !exporting::containerForPath(o.output, request.container))
    request.container = exporting::Container::Matroska;
  else if (!soundFile && !exporting::containerForPath(o.output, request.container))
    return failWith("the output " + o.output +
                        " must end in .mkv (Matroska), .mov (QuickTime), .mka (Matroska sound "
                        "only) or .wav, .aiff, .w64, .flac (one sound media)",
                    kExitUsage);
  if (o.start < 0 || (o.end >= 0 && o.end < o.start))
    return failWith("--start " + std::to_string(o.start) + " --end " + std::to_string(o.end) +
                        " is not a range of frames",
                    kExitUsage);
  if (o.noAudio && (!o.audio.empty() || o.allAudio))
    return failWith("--no-audio and --audio or --all-audio exclude each other", kExitUsage);
  if (o.noAudio && soundOnly)
    return failWith("--no-audio leaves nothing to write into " + o.output, kExitUsage);

  if (soundOnly) {
    std::string resolved, error;
    if (!resolveFile(file, resolved, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return kExitFailure;
    }
    MediaFile sound;
    if (Status opened = sound.open(resolved); !opened) return failWith(opened.error().message);
    if (sameFile(resolved, o.output)) return failWith("the output " + o.output + " is the OMF file itself");
    return exportSoundOnly(o, sound, soundFile, soundContainer, request.container);
  }

  ServedMedia media;
  std::string error;
  if (!media.open(o.request, error)) {
    // Sound and no picture: the export holds the sound alone.
    if (o.request.media == 0 && !o.noAudio && soundOnlyFile(media.file())) {
      if (sameFile(media.resolvedPath(), o.output))
        return failWith("the output " + o.output + " is the OMF file itself");
      return exportSoundOnly(o, media.file(), false, soundContainer, request.container);
    }
    // A file that does not open leaves the reader's own text: name the file.
    if (error.rfind("omfsrc: ", 0) == 0) std::fprintf(stderr, "%s\n", error.c_str());
    else failWith(error);
    return kExitFailure;
  }
  if (sameFile(media.resolvedPath(), o.output))
    return failWith("the output " + o.output + " is the OMF file itself");

  // Sound: by default the sound media that belong with the picture (they
  // share its master mob, else every sound media), each once; --audio N
  // names them instead, --all-audio adds the belonging ones to those, and
  // --no-audio leaves the sound out.  A default track that cannot be read
  // is left out with a note; one asked for fails the export.
  std::vector<int> soundIndices = o.audio;
  const bool byDefault = o.audio.empty() && !o.noAudio;
  if (o.allAudio || byDefault)
    for (int index : exporting::soundMediaFor(media.file().catalogue(), media.selection().index))
      soundIndices.push_back(index);
  std::vector<std::unique_ptr<exporting::SoundTrack>> tracks;
  std::vector<exporting::SoundTrack*> sounds;
  std::vector<int> seen;
  for (int index : soundIndices) {
    if (std::find(seen.begin(), seen.end(), index) != seen.end()) continue;
    seen.push_back(index);
    std::unique_ptr<exporting::SoundTrack> track =
        exporting::openSoundTrack(media.file(), index, error);
    if (!track && byDefault) {
      std::fprintf(stderr, "omfsrc: %s: sound media %d is left out: %s\n", file.c_str(), index,
                   error.c_str());
      continue;
    }
    if (!track) return failWith(error);
    sounds.push_back(track.get());
    tracks.push_back(std::move(track));
  }

  const MediaSelection& selection = media.selection();
  request.outputPath = o.output;
  request.videoMode = o.video == "lossless" ? exporting::VideoMode::Lossless : exporting::VideoMode::Copy;
  request.firstFrame = o.start;
  request.lastFrame = o.end;
  request.descriptor = selection.media.descriptor;
  request.codecKind = selection.media.codecKind;
  request.video = exporting::describeVideo(request.descriptor, request.codecKind, o.request.order);
  // Encoded video is decoded by several threads when the codec allows it,
  // each over its own opening of the file with the same selection (as
  // `frames --threads` opens its workers); the output is the same whatever
  // the count.
  request.threads =
      o.threads > 0 ? o.threads : int(std::max(1u, std::thread::hardware_concurrency()));
  request.openCopy = [path = media.resolvedPath(), &o](std::string& why) {
    auto copy = std::make_unique<ServedClip>();
    ServeRequest serve;
    serve.media = o.request.media;
    serve.fieldOrder = o.request.order;
    if (copy->serve(path, serve, why) != ServeResult::Served || copy->servedSource() == nullptr) {
      why = "cannot open " + o.request.file + " again for a decoding thread" +
            (why.empty() ? std::string() : ": " + why);
      return std::unique_ptr<ServedClip>();
    }
    return copy;
  };
  // The clip's name as an editor shows it: its master mob's, else the file mob's.
  if (const MediaEntry* entry = media.file().catalogue().find(selection.index)) {
    request.title = entry->masterNames.empty() ? entry->name : entry->masterNames.front();
    // The media's start timecode, moved on to the first frame written.
    if (entry->timecode)
      if (const std::optional<Timecode> first = timecodeAfter(*entry->timecode, o.start, entry->rate))
        request.timecode = timecodeText(*first);
  }

  exporting::showOnlyLibavErrors();
  // A reader that goes away ends the export with an error, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  stopRequested = 0;
  std::signal(SIGINT, requestStop);
  std::signal(SIGTERM, requestStop);
  Progress progress;
  exporting::ExportSummary summary;
  const bool done = exporting::exportMedia(
      media.source(), request, sounds,
      [&](int64_t framesDone, int64_t total) {
        progress.update(framesDone, total);
        return stopRequested == 0;
      },
      summary, error);
  progress.finish();
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  if (!done) return failWith(error);
  for (const std::string& note : summary.notes) std::fprintf(stderr, "omfsrc: %s: %s\n", file.c_str(), note.c_str());
  return 0;
}

const CommandRegistrar registrar("export", [](CLI::App& app, int& exitCode) {
  auto options = std::make_shared<ExportOptions>();
  CLI::App* cmd = app.add_subcommand(
      "export", "Write an OMF file's media into Matroska (.mkv) or QuickTime (.mov)");
  cmd->add_option("FILE", options->request.file, "OMF file")->required();
  cmd->add_option("-o,--output", options->output,
                  "Output file: NAME.mkv or NAME.mov; NAME.mka for the sound alone, NAME.wav (.aiff, "
                  ".w64, .flac) for one sound media")
      ->required();
  addMediaOption(*cmd, options->request.media);
  cmd->add_option("--audio", options->audio,
                  "Sound media N instead of those that belong with the video (repeatable)")
      ->check(wholeNumber(1, INT_MAX, "a media number"));
  cmd->add_flag("--all-audio", options->allAudio,
                "With --audio: add the sound media that belong with the video too (they go in "
                "by default)");
  cmd->add_flag("--no-audio", options->noAudio, "Leave the sound out");
  cmd->add_option("--video", options->video,
                  "copy: the stored essence where it can be copied (default); lossless: always "
                  "decode and encode losslessly")
      ->check(oneOf({"copy", "lossless"}));
  cmd->add_option("--start", options->start, "First frame to write")->check(frameNumberRange());
  cmd->add_option("--end", options->end, "Last frame to write (inclusive; default: the last)")
      ->check(frameNumberRange());
  addOrderOption(*cmd, options->request.order);
  cmd->add_option("--threads", options->threads,
                  "Frames decoded at once when the video is encoded (default: one per processor; "
                  "MPEG-2 uses one)")
      ->check(wholeNumber(1, 64, "a thread count"));
  cmd->add_option("--composition", options->composition,
                  "Export composition N (as `omfsrc compositions` numbers them): its picture conformed "
                  "and lossless, the stereo mix, one stream per sound track, its timecode")
      ->check(wholeNumber(1, INT_MAX, "a composition number"));
  cmd->add_option("--track", options->track, "With --composition: the picture track with this TrackID")
      ->check(wholeNumber(1, INT_MAX, "a track number"));
  cmd->callback([options, &exitCode] { exitCode = runExport(*options); });
});

}  // namespace
}  // namespace omfsrc::cli
