// One source file of a migration: every media of its catalogue becomes an
// output (picture media a Matroska file with the sound that belongs to it,
// sound media a WAVE or FLAC file), each with a manifest row.
#include <openssl/evp.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "composition/composition.h"
#include "export/media_exporter.h"
#include "export/sound_media.h"
#include "media/media_file.h"
#include "migrate.h"
#include "migrate_page.h"
#include "omf/media_value.h"
#include "platform/omftk/toolkit/omf_toolkit.h"
#include "served_media.h"
#include "sound_export.h"

namespace omfsrc::cli::migrate {
namespace {

namespace fs = std::filesystem;

// SHA-256 through OpenSSL's libcrypto, which uses the processor's SHA
// instructions where it has them: the checksums read every byte written and
// every byte of essence, so their speed is a good part of a copy-mode run's.
class Sha256 {
 public:
  Sha256() : context_(EVP_MD_CTX_new()) {
    if (context_ != nullptr && EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
      EVP_MD_CTX_free(context_);
      context_ = nullptr;
    }
  }
  ~Sha256() { EVP_MD_CTX_free(context_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  bool valid() const { return context_ != nullptr; }
  void update(const uint8_t* data, size_t size) {
    if (context_ != nullptr) EVP_DigestUpdate(context_, data, size);
  }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (context_ == nullptr || EVP_DigestFinal_ex(context_, digest, &length) != 1) return {};
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
      text += digits[digest[i] >> 4];
      text += digits[digest[i] & 15];
    }
    return text;
  }

 private:
  EVP_MD_CTX* context_;
};

constexpr size_t kReadBlock = 1 << 20;

// SHA-256 of the media's data value as stored, read through the library
// (embedded or a raw external file alike).
bool essenceSha256(const StoredMedia& stored, std::string& hex, uint64_t& length, std::string& why) {
  // MediaValue reads the essence the same way whether it is embedded or stored in a raw external
  // file. If it cannot be opened, no digest is started at all.
  MediaValue value(stored);
  if (!value.valid()) {
    why = "the stored essence cannot be read";
    return false;
  }
  // A Sha256 that failed to initialise would produce an empty digest. That case is turned into an
  // explicit failure here, so no empty string is ever recorded as a checksum.
  Sha256 sha;
  if (!sha.valid()) {
    why = "cannot start a SHA-256";
    return false;
  }
  // `length` is set before reading starts, so the caller gets it even when a later read fails. The
  // loop reads min(kReadBlock, remaining) bytes at a time: a 2.5 MiB essence is read as 1 MiB, 1
  // MiB, then 0.5 MiB.
  length = value.length();
  std::vector<uint8_t> block(kReadBlock);
  for (uint64_t at = 0; at < length;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kReadBlock, length - at));
    // Any short read fails the whole checksum, and the reason names the offset where that block
    // began.
    if (value.read(at, block.data(), n) != n) {
      why = "the stored essence cannot be read at byte " + std::to_string(at);
      return false;
    }
    sha.update(block.data(), n);
    at += n;
  }
  hex = sha.hex();
  return true;
}

// Formats the rate as numerator/denominator, for example 30000/1001 or 48000/1, without reducing
// the fraction.
std::string rateText(const omfRational_t& rate) {
  return std::to_string(rate.numerator) + "/" + std::to_string(rate.denominator);
}

// Every manifest field is present from the start, either as null or as "". This way every row has
// the same fields, whichever step later refuses or fails it. tool_version comes from the
// OMFSRC_VERSION macro.
Row baseRow(const SourceFile& source) {
  Row row;
  row["source"] = source.label;
  row["source_size"] = source.size;
  row["source_mtime"] = source.mtime;
  row["media"] = nullptr;
  row["mob_id"] = nullptr;
  row["name"] = "";
  row["kind"] = "";
  row["codec"] = "";
  row["frames"] = nullptr;
  row["samples"] = nullptr;
  row["duration"] = nullptr;
  row["output"] = nullptr;
  row["output_sha256"] = nullptr;
  row["essence_sha256"] = nullptr;
  row["status"] = "";
  row["reason"] = "";
  row["tool_version"] = OMFSRC_VERSION;
  return row;
}

// Fills the per-media fields on top of a baseRow. It must come after baseRow, because it
// overwrites that row's null placeholders.
void fillMedia(Row& row, const MediaEntry& e) {
  row["media"] = e.index;
  // mob_id is stored as a three-number JSON array. The CSV view joins it with dots.
  row["mob_id"] = {static_cast<uint32_t>(e.mobId.prefix), static_cast<uint32_t>(e.mobId.major),
                   static_cast<uint32_t>(e.mobId.minor)};
  row["name"] = e.name;
  row["kind"] = mediaKindName(e.kind);
  row["codec"] = e.codec;
  // For sound media the count is recorded as samples; for every other kind it is recorded as
  // frames. The other field stays null.
  if (e.kind == MediaKind::Sound) row["samples"] = e.frames;
  else row["frames"] = e.frames;
  // Duration in seconds is frames × denominator / numerator. For example, 300 frames at 30000/1001
  // gives 10.01 s, and 48000 samples at 48000/1 gives 1.0 s. A zero or negative part of the rate
  // leaves duration null.
  if (e.rate.numerator > 0 && e.rate.denominator > 0)
    row["duration"] = double(e.frames) * e.rate.denominator / e.rate.numerator;
  row["rate"] = rateText(e.rate);
}

// refused and failed take the row by value and return it with status and reason set. A refused row
// means the media or file was not attempted. A failed row means an attempt went wrong.
Row refused(Row row, const std::string& why) {
  row["status"] = "refused";
  row["reason"] = why;
  return row;
}
Row failed(Row row, const std::string& why) {
  row["status"] = "failed";
  row["reason"] = why;
  return row;
}

// A file without the container label is not OMF, unless it is named like
// one: then it is most likely an OMF file cut short (the label is its last
// bytes), which the archive's owner must hear about.
bool namedLikeOmf(const std::string& path) {
  // The extension is compared in lower case, so "TAKE.OMF" and "a.Omfi" both count. "a.omf.bak"
  // does not count, because its extension is ".bak".
  std::string ext = fs::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".omf" || ext == ".omfi";
}

// entry points into the catalogue it was planned from, so that catalogue must outlive the plan.
struct PlannedOutput {
  const MediaEntry* entry = nullptr;
  std::string output;  // relative to OUTDIR; "" for none
};

// The outputs of a file's catalogue, named as `audio --all` names them.
std::vector<PlannedOutput> planOutputs(const MediaCatalogue& catalogue, const SourceFile& source,
                                       const Settings& settings) {
  // Produces one entry per catalogue media, in catalogue order, including kinds that get no
  // output. Picture media become .mkv files. Sound media become .flac when settings.flac is set
  // and .wav otherwise. Any other kind keeps an empty output, which callers turn into a refusal.
  std::vector<PlannedOutput> planned;
  for (const MediaEntry& e : catalogue.media) {
    PlannedOutput p;
    p.entry = &e;
    const char* extension = e.kind == MediaKind::Picture ? ".mkv"
                            : e.kind == MediaKind::Sound ? (settings.flac ? ".flac" : ".wav")
                                                         : nullptr;
    if (extension != nullptr)
      p.output = (fs::path(source.outFolder) / mediaFileName(e.index, e.name, extension)).string();
    planned.push_back(p);
  }
  return planned;
}

// Opens `source` for its catalogue.  False with the row to emit in `row`.
bool openSource(MediaFile& file, const SourceFile& source, Row& row) {
  // Three outcomes: a file without the container label and without an OMF-like name is refused
  // with the open error. The same case with an OMF-like name fails with the "cut short" message.
  // Any other open error fails with its own message.
  const Status opened = file.open(source.path);
  if (opened) return true;
  const std::string why = opened.error().message;
  if (file.reader().lastStatus == OM_ERR_NOT_OMF && !namedLikeOmf(source.path)) {
    row = refused(baseRow(source), why);
  } else {
    row = failed(baseRow(source), file.reader().lastStatus == OM_ERR_NOT_OMF
                                      ? "no container label: not an OMF file, or one cut short"
                                      : why);
  }
  return false;
}

// Runs this program's `convert` on one composition (a process of its own,
// argv only: no shell sees the names), its standard error kept for the
// reason.  True when it exited 0.
bool runConvert(const std::vector<std::string>& args, const std::string& errorFile, std::string& why) {
  // The argv pointers point into `args`, which must stay alive until posix_spawn returns. The list
  // ends with the required null pointer.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output is discarded. Its standard error goes to errorFile, which is
  // created or truncated with mode 0600 so a previous run's text never mixes in.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  // On Linux, /proc/self/exe is the executable now running, so the child is this same program.
  // args[0] is only the name the child sees. posix_spawn returns the error number rather than
  // setting errno, which is why strerror takes `spawned`.
  const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    why = std::string("cannot run the conversion: ") + std::strerror(spawned);
    return false;
  }
  int status = 0;
  // waitpid is repeated when a signal interrupts it, so the child is always reaped before its
  // status is read.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The error text is read in full and the file is removed whatever the outcome, so no error file
  // is left behind.
  std::ifstream err(errorFile);
  std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  std::error_code ec;
  fs::remove(errorFile, ec);
  // Only a normal exit with code 0 counts as success. A child killed by a signal is a failure.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const size_t line = text.rfind('\n');
  why = text.empty() ? "the conversion failed" : text.substr(line == std::string::npos ? 0 : line + 1);
  return false;
}

// --compositions: sessions through `omfsrc convert`, one per composition
// beside the media: an Ardour session folder, or an MLT project with its
// media folder; other kinds are refused as not available.
void compositionRows(MediaFile* file, const SourceFile& source, const Settings& settings,
                     const ResumeIndex* resume, const std::function<void(const Row&, bool)>& keepOrEmit) {
  // One pass per requested session kind. An unknown kind, or a call without an open file, produces
  // one refused row for that session, not one per composition.
  for (const std::string& session : settings.compositions) {
    Row row = baseRow(source);
    row["kind"] = "composition";
    row["session"] = session;
    const bool ardour = session == "ardour";
    if ((!ardour && session != "mlt") || file == nullptr) {
      keepOrEmit(refused(row, "composition sessions (" + session + ") are not available yet"), false);
      continue;
    }
    // If the compositions cannot be read, a single failed row stands for the whole session kind.
    Result<composition::CompositionSet> set = composition::readCompositions(file->reader().omfFile, file->catalogue());
    if (!set) {
      keepOrEmit(failed(row, set.error().message), false);
      continue;
    }
    for (const composition::Composition& c : set->compositions) {
      // Each composition starts from a copy of the session row, so fields set for one composition
      // never reach the next.
      Row r = row;
      r["composition"] = c.index;
      r["name"] = c.name;
      const bool sound = std::any_of(c.tracks.begin(), c.tracks.end(), [](const composition::Track& t) {
        return t.kind == composition::DataKind::Sound;
      });
      // Ardour needs at least one sound track. MLT compositions are converted whatever their
      // tracks.
      if (ardour && !sound) {
        keepOrEmit(refused(r, "composition " + std::to_string(c.index) +
                                  " has no sound track: an Ardour session holds sound only"),
                   false);
        continue;
      }
      const std::string folderName = mediaFileName(c.index, c.name, ardour ? "_ardour" : "_mlt");
      // Ardour: a session folder named as its file; MLT: the project, with
      // its media in <name>_media beside it.
      const std::string output = ardour ? (fs::path(source.outFolder) / folderName / (folderName + ".ardour")).string()
                                        : (fs::path(source.outFolder) / (folderName + ".mlt")).string();
      // The resume lookup passes lossless as false, because video mode is not checked for
      // sessions.
      if (resume != nullptr)
        if (const Row* earlier = resume->reusable(rowKey(r), source, settings.outDir, output, false)) {
          keepOrEmit(*earlier, true);
          continue;
        }
      // For Ardour, the target passed to convert is the session folder. For MLT, it is the .mlt
      // file. Only the parent folder is created here.
      const fs::path folder = fs::path(settings.outDir) / source.outFolder / folderName;
      const fs::path target = ardour ? folder : fs::path(settings.outDir) / output;
      std::error_code ec;
      fs::create_directories(folder.parent_path(), ec);
      std::vector<std::string> args{"omfsrc", "convert", source.path, "--to", session, target.string(),
                                    "--composition", std::to_string(c.index), "--force", "-q"};
      // Media folders are made absolute before they are passed on, so the child resolves them the
      // same way this process does.
      for (const std::string& mediaFolder : defaultMediaFolderOptions().mediaPath) {
        args.push_back("--media-path");
        args.push_back(fs::absolute(mediaFolder, ec).string());
      }
      if (defaultMediaFolderOptions().anyLocator) args.push_back("--allow-any-locator");
      std::string why, sha;
      if (!runConvert(args, (folder.parent_path() / ("." + folderName + ".err.part")).string(), why)) {
        // The message names the program and file; the row does already.
        const std::string prefix = "omfsrc: " + source.path + ": ";
        keepOrEmit(failed(r, why.rfind(prefix, 0) == 0 ? why.substr(prefix.size()) : why), false);
        continue;
      }
      // The checksum covers the single file named by output: for Ardour, the .ardour file inside
      // the session folder.
      if (!fileSha256((fs::path(settings.outDir) / output).string(), sha, why)) {
        keepOrEmit(failed(r, why), false);
        continue;
      }
      r["output"] = output;
      r["output_sha256"] = sha;
      r["status"] = "ok";
      keepOrEmit(r, false);
    }
  }
}

// Opens the picture media through a picture request, gathers the sound media that belong to it,
// and writes one Matroska file. It then records video mode, codec, the sound indices and,
// optionally, thumbnails in the row. A sound track that cannot be opened is left out with a note
// rather than failing the picture.
bool exportPicture(const SourceFile& source, const MediaEntry& entry, const Settings& settings,
                   const std::string& outputPath, const std::atomic<bool>& stop, Row& row,
                   std::vector<std::string>& thumbnails, std::string& why) {
  CommandRequest request = pictureRequest();
  request.file = source.path;
  request.media = entry.index;
  ServedMedia media;
  std::string error;
  if (!media.open(request, error)) {
    // The text for standard error begins "omfsrc: FILE: ": the row names the file already.
    const std::string prefix = "omfsrc: " + source.path + ": ";
    why = error.rfind(prefix, 0) == 0 ? error.substr(prefix.size()) : error;
    return false;
  }
  // `tracks` owns the opened sound tracks and `sounds` holds raw pointers to them for exportMedia.
  // The owners must stay alive until the export call returns.
  std::vector<std::unique_ptr<exporting::SoundTrack>> tracks;
  std::vector<exporting::SoundTrack*> sounds;
  Row soundIndices = Row::array();
  std::string notes;
  for (int index : exporting::soundMediaFor(media.file().catalogue(), entry.index)) {
    std::string trackWhy;
    std::unique_ptr<exporting::SoundTrack> track = exporting::openSoundTrack(media.file(), index, trackWhy);
    if (!track) {
      notes += (notes.empty() ? "" : "; ") + std::string("sound media ") + std::to_string(index) +
               " left out: " + trackWhy;
      continue;
    }
    soundIndices.push_back(index);
    sounds.push_back(track.get());
    tracks.push_back(std::move(track));
  }

  exporting::ExportRequest export_;
  export_.outputPath = outputPath;
  export_.container = exporting::Container::Matroska;
  // Lossless mode asks for lossless video; otherwise the video is copied.
  export_.videoMode = settings.lossless ? exporting::VideoMode::Lossless : exporting::VideoMode::Copy;
  export_.descriptor = media.selection().media.descriptor;
  export_.codecKind = media.selection().media.codecKind;
  export_.video = exporting::describeVideo(export_.descriptor, export_.codecKind, -1);
  // One decoding thread per file: -j files at once keep the total near -j.
  export_.threads = 1;
  export_.reproducible = true;
  // The title is the first master name when there is one, otherwise the media's own name.
  export_.title = entry.masterNames.empty() ? entry.name : entry.masterNames.front();
  if (entry.timecode) export_.timecode = timecodeText(*entry.timecode);

  exporting::ExportSummary summary;
  // The progress callback ignores its two counts and returns false once `stop` has been set.
  if (!exporting::exportMedia(
          media.source(), export_, sounds, [&](int64_t, int64_t) { return !stop.load(); }, summary,
          why))
    return false;
  // What is recorded comes from summary.copied, not from the requested mode. A later lossless run
  // refuses to reuse rows marked "copy".
  row["video"] = summary.copied ? "copy" : "lossless";
  row["video_codec"] = summary.videoCodec;
  row["sounds"] = soundIndices;
  if (!notes.empty()) row["reason"] = notes;
  // A thumbnail failure does not fail the media. It only extends the reason, keeping any earlier
  // sound notes first.
  if (settings.thumbnails) {
    std::string thumbWhy;
    if (!writeThumbnails(media, settings.outDir, source.outFolder, entry.index, thumbnails, thumbWhy))
      row["reason"] = (notes.empty() ? "" : notes + "; ") + "no thumbnails: " + thumbWhy;
  }
  return true;
}

bool exportSoundMedia(MediaFile& file, const MediaEntry& entry, const Settings& settings,
                      const std::string& outputPath, std::string& why) {
  // Each of the three steps (selecting, opening the source, writing) returns false with its own
  // reason. Only SoundExport::Written counts as success.
  Result<MediaSelection> selection = file.selectSound(entry.index);
  if (!selection) {
    why = selection.error().message;
    return false;
  }
  Result<std::unique_ptr<audio::SoundSource>> source = file.openSoundSource(*selection);
  if (!source) {
    why = source.error().message;
    return false;
  }
  return exportSound(**source, settings.flac ? SoundContainer::Flac : SoundContainer::Wav, outputPath, why) ==
         SoundExport::Written;
}

}  // namespace

// Reads the file in kReadBlock pieces until fread returns 0. ferror then tells a read error apart
// from a normal end of file. An empty file gives the SHA-256 of zero bytes.
bool fileSha256(const std::string& path, std::string& hex, std::string& why) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    why = "cannot read " + path;
    return false;
  }
  Sha256 sha;
  if (!sha.valid()) {
    std::fclose(f);
    why = "cannot start a SHA-256";
    return false;
  }
  std::vector<uint8_t> block(kReadBlock);
  size_t n = 0;
  while ((n = std::fread(block.data(), 1, block.size(), f)) > 0) sha.update(block.data(), n);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  if (!ok) {
    why = "cannot read " + path;
    return false;
  }
  hex = sha.hex();
  return true;
}

// Dry run: the source is opened only for its catalogue. Each media becomes either a planned row
// with its output path or a refused row. Nothing is written and no checksums are taken.
void planFile(const SourceFile& source, const Settings& settings,
              const std::function<void(const Row&)>& emit) {
  MediaFile file;
  Row row;
  if (!openSource(file, source, row)) {
    emit(row);
    return;
  }
  for (const PlannedOutput& p : planOutputs(file.catalogue(), source, settings)) {
    Row planned = baseRow(source);
    fillMedia(planned, *p.entry);
    if (p.output.empty()) planned = refused(planned, "neither picture nor sound media");
    else if (!p.entry->servable) planned = refused(planned, p.entry->reason);
    else planned["status"] = "planned", planned["output"] = p.output;
    emit(planned);
  }
  for (const std::string& session : settings.compositions) {
    Row row = baseRow(source);
    row["kind"] = "composition";
    row["session"] = session;
    // Compositions are not read while planning, so each requested session kind gives one row, not
    // one per composition.
    if (session == "ardour" || session == "mlt") row["status"] = "planned";
    else row = refused(row, "composition sessions (" + session + ") are not available yet");
    emit(row);
  }
}

// Handles each media in this order: refuse it if needed, clear stale temporaries, try resume,
// checksum the essence, write the output, checksum the output, emit the row. Compositions follow
// after all media. keepOrEmit's flag is true only for a row reused from an earlier manifest.
void migrateFile(const SourceFile& source, const Settings& settings, const ResumeIndex* resume,
                 const std::function<void(const Row&, bool)>& keepOrEmit, const std::atomic<bool>& stop,
                 FileProgress& progress) {
  auto emit = [&](const Row& row) { keepOrEmit(row, false); };
  MediaFile file;
  Row row;
  if (!openSource(file, source, row)) {
    emit(row);
    return;
  }
  const std::vector<PlannedOutput> planned = planOutputs(file.catalogue(), source, settings);
  const fs::path outFolder = fs::path(settings.outDir) / source.outFolder;
  uint64_t stored = 0;  // essence bytes of the media done, for the progress line
  for (const PlannedOutput& p : planned) {
    // When `stop` is set, the function returns without emitting anything for the remaining media
    // or the compositions.
    if (stop.load()) return;
    const MediaEntry& e = *p.entry;
    Row r = baseRow(source);
    fillMedia(r, e);
    if (p.output.empty()) {
      emit(refused(r, "neither picture nor sound media"));
      continue;
    }
    const fs::path outputPath = fs::path(settings.outDir) / p.output;
    // Leftovers from an interrupted earlier write of this output are removed first, even when the
    // media is refused just below.
    removeStaleTemporaries(outFolder.string(), outputPath.filename().string());
    if (!e.servable) {
      emit(refused(r, e.reason));
      continue;
    }
    r["output"] = p.output;
    // settings.lossless is passed so that a row written by a copy-mode run is not reused in a
    // lossless run.
    if (resume != nullptr)
      if (const Row* earlier = resume->reusable(rowKey(r), source, settings.outDir, p.output, settings.lossless)) {
        keepOrEmit(*earlier, true);
        continue;
      }

    std::string why, essence;
    uint64_t length = 0;
    // The essence checksum is taken before any output is written. A failure here leaves no output
    // for this media.
    if (!essenceSha256(e.stored, essence, length, why)) {
      emit(failed(r, why));
      continue;
    }
    r["essence_sha256"] = essence;
    std::error_code ec;
    fs::create_directories(outFolder, ec);
    if (ec) {
      emit(failed(r, "cannot create " + outFolder.string() + ": " + ec.message()));
      continue;
    }
    std::vector<std::string> thumbnails;
    const bool written = e.kind == MediaKind::Picture
                             ? exportPicture(source, e, settings, outputPath.string(), stop, r, thumbnails, why)
                             : exportSoundMedia(file, e, settings, outputPath.string(), why);
    if (stop.load()) return;  // cut short: the next run does it again
    if (!written) {
      emit(failed(r, why));
      continue;
    }
    std::string sha;
    if (!fileSha256(outputPath.string(), sha, why)) {
      emit(failed(r, why));
      continue;
    }
    r["output_sha256"] = sha;
    if (!thumbnails.empty()) r["thumbnails"] = thumbnails;
    r["status"] = "ok";
    // Only media written in this run add to progress. Essence read from external files can exceed
    // the source's size, so the count is capped at source.size.
    stored += length;
    progress.bytesDone = std::min<uint64_t>(stored, source.size);
    emit(r);
  }
  // Compositions run only after every media has been handled and no stop was requested.
  if (!stop.load()) compositionRows(&file, source, settings, resume, keepOrEmit);
}

}  // namespace omfsrc::cli::migrate
