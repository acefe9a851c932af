// omfsrc export FILE -o OUT.mkv|OUT.mov: writes a picture media (the one
// OMFInput serves, or --media N) into Matroska or QuickTime, its essence
// copied as stored where the container takes it, otherwise decoded and
// encoded losslessly; sound media join it with --audio N or --all-audio.
#include <CLI/CLI.hpp>

#include <climits>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "command.h"
#include "export/media_exporter.h"
#include "export/sound_media.h"
#include "served_media.h"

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
  std::string video = "copy";
  int start = 0;
  int end = -1;
  int threads = 0;  // 0: one per processor
};

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

int runExport(const ExportOptions& o) {
  const std::string& file = o.request.file;
  auto failWith = [&](const std::string& why, int code = kExitFailure) {
    std::fprintf(stderr, "omfsrc: %s: %s\n", file.c_str(), why.c_str());
    return code;
  };
  exporting::ExportRequest request;
  if (!exporting::containerForPath(o.output, request.container))
    return failWith("the output " + o.output + " must end in .mkv (Matroska) or .mov (QuickTime)",
                    kExitUsage);
  if (o.start < 0 || (o.end >= 0 && o.end < o.start))
    return failWith("--start " + std::to_string(o.start) + " --end " + std::to_string(o.end) +
                        " is not a range of frames",
                    kExitUsage);

  ServedMedia media;
  std::string error;
  if (!media.open(o.request, error)) {
    // A file that does not open leaves the reader's own text: name the file.
    if (error.rfind("omfsrc: ", 0) == 0) std::fprintf(stderr, "%s\n", error.c_str());
    else failWith(error);
    return kExitFailure;
  }
  if (sameFile(media.resolvedPath(), o.output))
    return failWith("the output " + o.output + " is the OMF file itself");

  // Sound: the media asked for, each once, in the order given.
  std::vector<int> soundIndices = o.audio;
  if (o.allAudio)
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
  return 0;
}

const CommandRegistrar registrar("export", [](CLI::App& app, int& exitCode) {
  auto options = std::make_shared<ExportOptions>();
  CLI::App* cmd = app.add_subcommand(
      "export", "Write an OMF file's media into Matroska (.mkv) or QuickTime (.mov)");
  cmd->add_option("FILE", options->request.file, "OMF file")->required();
  cmd->add_option("-o,--output", options->output, "Output file: NAME.mkv or NAME.mov")->required();
  addMediaOption(*cmd, options->request.media);
  cmd->add_option("--audio", options->audio, "Add sound media N (repeatable)")
      ->check(CLI::Range(1, INT_MAX));
  cmd->add_flag("--all-audio", options->allAudio,
                "Add the sound media that belong with the video (else every sound media)");
  cmd->add_option("--video", options->video,
                  "copy: the stored essence where it can be copied (default); lossless: always "
                  "decode and encode losslessly")
      ->check(CLI::IsMember({"copy", "lossless"}));
  cmd->add_option("--start", options->start, "First frame to write")->check(frameNumberRange());
  cmd->add_option("--end", options->end, "Last frame to write (inclusive; default: the last)")
      ->check(frameNumberRange());
  addOrderOption(*cmd, options->request.order);
  cmd->add_option("--threads", options->threads,
                  "Frames decoded at once when the video is encoded (default: one per processor; "
                  "MPEG-2 uses one)")
      ->check(CLI::Range(1, 64));
  cmd->callback([options, &exitCode] { exitCode = runExport(*options); });
});

}  // namespace
}  // namespace omfsrc::cli
