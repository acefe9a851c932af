// omfsrc audio FILE [--media N] -o OUT | --all DIR: writes sound media
// unchanged, as WAVE, AIFF, W64 or FLAC by the output's extension ("-":
// WAVE on standard output, which then carries nothing but the stream).
// Exit codes: 0 written, 1 failure, 2 usage.
#include <CLI/CLI.hpp>

#include <climits>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "command.h"
#include "media/media_file.h"
#include "served_media.h"
#include "sound_export.h"

namespace omfsrc::cli {
namespace {

// Options as CLI11 fills them. A media of 0 means no --media was given, and an empty output or all
// means that option was absent; runAudio needs exactly one of output and all.
struct AudioOptions {
  std::string file;
  int media = 0;
  std::string output;
  std::string all;
};

// Exit code for misused options, kept apart from 1, which covers failures while reading or
// writing.
constexpr int kUsage = 2;

// Writes sound media `index` to `path`; messages name the program and file.
bool writeMedia(MediaFile& file, const std::string& name, int index, SoundContainer container,
                const std::string& path) {
  // A bad media number stops here with the selection's own message, before any source is opened.
  Result<MediaSelection> selection = file.selectSound(index);
  if (!selection) {
    std::fprintf(stderr, "omfsrc: %s: %s\n", name.c_str(), selection.error().message.c_str());
    return false;
  }
  Result<std::unique_ptr<audio::SoundSource>> opened = file.openSoundSource(*selection);
  if (!opened) {
    std::fprintf(stderr, "omfsrc: %s: media %d (%s) cannot be served: %s\n", name.c_str(), index,
                 file.catalogue().find(index)->codec.c_str(), opened.error().message.c_str());
    return false;
  }
  std::unique_ptr<audio::SoundSource> source = std::move(*opened);
  // Filled by exportSound only for its failure results, and printed with them.
  std::string why;
  // The note is only a warning; the export still goes ahead with the values the stream carries.
  if (!source->descriptorNote().empty())
    std::fprintf(stderr, "omfsrc: %s: media %d: %s (the stream's values are used)\n", name.c_str(),
                 index, source->descriptorNote().c_str());
  // The result says which side failed. OutputFailed names the destination ("standard output" for
  // "-"), SourceFailed names the media, and both make writeMedia return false.
  switch (exportSound(*source, container, path, why)) {
    case SoundExport::Written:
      break;
    case SoundExport::OutputFailed:
      std::fprintf(stderr, "omfsrc: %s: %s\n", path == "-" ? "standard output" : path.c_str(),
                   why.c_str());
      return false;
    case SoundExport::SourceFailed:
      std::fprintf(stderr, "omfsrc: %s: media %d: %s\n", name.c_str(), index, why.c_str());
      return false;
  }
  return true;
}

int runAudio(const AudioOptions& o) {
  // This is true when both options or neither are given. For example, "-o a.wav --all d" makes
  // both non-empty, so they compare equal and the call is refused as usage.
  if (o.output.empty() == o.all.empty()) {
    std::fprintf(stderr, "omfsrc audio: give either -o OUT or --all DIR\n");
    return kUsage;
  }
  // 0 is the default, so only an explicitly given --media is refused alongside --all.
  if (!o.all.empty() && o.media != 0) {
    std::fprintf(stderr, "omfsrc audio: --media and --all exclude each other\n");
    return kUsage;
  }
  // WAVE is kept for "-" and for an existing FIFO or character device whose name has no known
  // extension; the --all path always writes WAVE.
  SoundContainer container = SoundContainer::Wav;
  // A FIFO or a device needs no extension: it gets WAVE, as "-" does.
  struct stat st {};
  // stat succeeds only for a path that already exists, so a new regular file must still carry a
  // known extension.
  const bool node = !o.output.empty() && ::stat(o.output.c_str(), &st) == 0 &&
                    (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode));
  if (!o.output.empty() && o.output != "-" && !containerForName(o.output, container) && !node) {
    std::fprintf(stderr, "omfsrc audio: %s: the extension names no sound format (.wav, .aiff, .w64, .flac)\n",
                 o.output.c_str());
    return kUsage;
  }

  std::string resolved, error;
  if (!resolveFile(o.file, resolved, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // Checked only for "-", after the input is resolved but before the file is opened.
  if (o.output == "-" && isatty(STDOUT_FILENO)) {
    std::fprintf(stderr,
                 "omfsrc: refusing to write binary sound to a terminal; use -o FILE or a pipe\n");
    return 1;
  }
  // status with an error_code does not throw. A missing path, or any failure to stat it, makes
  // exists false and gives the first message.
  if (!o.all.empty()) {
    std::error_code ec;
    const auto status = std::filesystem::status(o.all, ec);
    if (!std::filesystem::exists(status)) {
      std::fprintf(stderr, "omfsrc: %s: the folder does not exist\n", o.all.c_str());
      return 1;
    }
    if (!std::filesystem::is_directory(status)) {
      std::fprintf(stderr, "omfsrc: %s: not a folder\n", o.all.c_str());
      return 1;
    }
  }
  MediaFile file;
  if (file.open(resolved) < 0) {
    // The reader's text is OMFInput's ("omfsOpenFile error: 4"): people get
    // the reason in words.
    std::fprintf(stderr, "omfsrc: %s: %s\n", o.file.c_str(), file.openFailureReason().c_str());
    return 1;
  }
  // Catalogue indices of the sound media, in catalogue order. The first is the default for -o, and
  // all of them are written for --all.
  std::vector<int> sounds;
  for (const MediaEntry& e : file.catalogue().media)
    if (e.kind == MediaKind::Sound) sounds.push_back(e.index);

  if (o.all.empty()) {
    int index = o.media;
    // An explicit --media goes straight to writeMedia, whose selectSound call reports an absent or
    // unsuitable index.
    if (index == 0) {
      if (sounds.empty()) {
        std::fprintf(stderr, "omfsrc: %s: the file holds no sound media\n", o.file.c_str());
        return 1;
      }
      index = sounds.front();
    }
    return writeMedia(file, o.file, index, container, o.output) ? 0 : 1;
  }

  // With --all, a file without sound is a failure rather than an empty success.
  if (sounds.empty()) {
    std::fprintf(stderr, "omfsrc: %s: the file holds no sound media\n", o.file.c_str());
    return 1;
  }
  bool ok = true;
  // A failed media does not stop the loop, so every other one is still written; the exit code is 1
  // if any failed.
  for (int index : sounds) {
    const std::string name = mediaFileName(index, file.catalogue().find(index)->name, ".wav");
    if (!writeMedia(file, o.file, index, SoundContainer::Wav, (std::filesystem::path(o.all) / name).string()))
      ok = false;
  }
  return ok ? 0 : 1;
}

// The static object registers the command when the program starts. The options live in a
// shared_ptr so the callback still owns them after this setup lambda returns, and runAudio runs
// only once CLI11 has parsed into them.
const CommandRegistrar registrar("audio", [](CLI::App& app, int& exitCode) {
  auto options = std::make_shared<AudioOptions>();
  CLI::App* cmd = app.add_subcommand("audio", "Write the sound media of an OMF file unchanged (WAVE, AIFF, W64 or FLAC)");
  cmd->add_option("FILE", options->file, "OMF file")->required();
  cmd->add_option("--media", options->media, "Write media N as `omfsrc media` numbers them (default: the first sound media)")
      ->check(wholeNumber(1, INT_MAX, "a media number"));
  cmd->add_option("-o,--output", options->output, "Output file: .wav, .aiff, .w64 or .flac; - writes WAVE to standard output");
  cmd->add_option("--all", options->all, "Write every sound media into this folder, one WAVE file each");
  cmd->callback([options, &exitCode] { exitCode = runAudio(*options); });
});

}  // namespace
}  // namespace omfsrc::cli
