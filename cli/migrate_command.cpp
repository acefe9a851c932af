// omfsrc migrate SRC... -o OUTDIR: every OMF file found under SRC (by its
// container label, not its name) has its media written into OUTDIR, in a
// tree that mirrors the sources: picture media as Matroska with the sound
// that belongs to them, sound media as WAVE or FLAC, samples unchanged.
// OUTDIR/manifest.jsonl gets one line per output as each completes, with
// checksums of the output and of the essence as stored; manifest.csv and a
// contact sheet (index.html) are written at the end.  --plan writes one job
// per file for other machines; --merge joins their manifests.
// Exit codes: 0 every media ok or refused with a reason, 1 anything failed,
// 2 usage.
#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "command.h"
#include "export/media_exporter.h"
#include "media/media_file.h"
#include "migrate.h"

namespace omfsrc::cli::migrate {
namespace {

namespace fs = std::filesystem;

constexpr int kFailure = 1;
constexpr int kUsage = 2;

struct Options {
  std::vector<std::string> sources;
  std::string outDir;
  int jobs = 0;  // 0: one per processor
  std::string video = "copy";
  std::string audio = "wav";
  std::string compositionList;
  std::vector<std::string> compositions;
  bool resume = false;
  bool dryRun = false;
  bool quiet = false;
  bool plan = false;
  int part = 0;
  std::string merge;
};

// Set from SIGINT/SIGTERM: the run stops after the current frame, removes
// what it had under temporary names and leaves the manifest as far as it got.
std::atomic<bool> stopRequested{false};
void requestStop(int) { stopRequested = true; }

std::string mtimeText(const struct stat& st) {
  struct tm tm {};
  gmtime_r(&st.st_mtim.tv_sec, &tm);
  char buffer[64];
  const size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &tm);
  std::snprintf(buffer + n, sizeof buffer - n, ".%09ldZ", static_cast<long>(st.st_mtim.tv_nsec));
  return buffer;
}

bool describe(const std::string& path, SourceFile& file) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  file.path = path;
  file.label = path;
  file.size = static_cast<uint64_t>(st.st_size);
  file.mtime = mtimeText(st);
  return true;
}

// The folder a source folder's tree goes into: its own name ("." and ".."
// and "/" named by what they are).
std::string topName(const std::string& source) {
  fs::path p = fs::path(source).lexically_normal();
  std::string name = p.filename().string();
  if (name.empty() && p.has_parent_path()) name = p.parent_path().filename().string();
  if (name.empty() || name == "." || name == "..") {
    std::error_code ec;
    name = fs::weakly_canonical(fs::absolute(source), ec).filename().string();
  }
  return name.empty() ? "root" : name;
}

// What the run itself writes at the top of OUTDIR: no source may go there.
bool reservedTop(const std::string& name) {
  for (const char* reserved : {"manifest.jsonl", "manifest.csv", "index.html", "thumbnails", "parts",
                               "plan.jsonl", "jobs.txt"})
    if (name == reserved) return true;
  return false;
}

bool sameFolder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

// Every regular file under the sources, in path order.  False when a source
// does not exist or two would write the same folder (message printed).
bool walk(const Options& o, std::vector<SourceFile>& files, bool& anyMissing) {
  std::set<std::string> tops;
  for (const std::string& source : o.sources) {
    std::error_code ec;
    const fs::file_status status = fs::status(source, ec);
    if (fs::is_directory(status)) {
      const std::string top = topName(source);
      if (!tops.insert(top).second || reservedTop(top)) {
        std::fprintf(stderr, "omfsrc migrate: %s/%s would be written twice (two sources of that name, or a name the run keeps for itself); give the folder that holds it instead\n",
                     o.outDir.c_str(), top.c_str());
        return false;
      }
      std::vector<SourceFile> found;
      fs::recursive_directory_iterator it(source, fs::directory_options::skip_permission_denied, ec), end;
      for (; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec) && !o.outDir.empty() && sameFolder(it->path(), o.outDir)) {
          it.disable_recursion_pending();  // the outputs are not sources
          continue;
        }
        SourceFile file;
        if (!it->is_regular_file(ec) || !describe(it->path().string(), file)) continue;
        file.outFolder = (fs::path(top) / fs::relative(it->path(), source, ec)).string();
        found.push_back(file);
      }
      if (ec) {
        std::fprintf(stderr, "omfsrc: %s: %s\n", source.c_str(), ec.message().c_str());
        anyMissing = true;
      }
      files.insert(files.end(), found.begin(), found.end());
    } else {
      SourceFile file;
      if (!describe(source, file)) {
        std::fprintf(stderr, "omfsrc: %s: %s\n", source.c_str(),
                     fs::exists(status) ? "not a regular file or folder" : "no such file or folder");
        anyMissing = true;
        continue;
      }
      file.outFolder = fs::path(source).filename().string();
      if (!tops.insert(file.outFolder).second || reservedTop(file.outFolder)) {
        std::fprintf(stderr, "omfsrc migrate: %s/%s would be written twice (two sources of that name, or a name the run keeps for itself); give the folder that holds it instead\n",
                     o.outDir.c_str(), file.outFolder.c_str());
        return false;
      }
      files.push_back(file);
    }
  }
  std::sort(files.begin(), files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
  return true;
}

Settings settingsFor(const Options& o) {
  Settings s;
  s.outDir = o.outDir;
  s.lossless = o.video == "lossless";
  s.flac = o.audio == "flac";
  s.compositions = o.compositions;
  return s;
}

std::string bytesText(double bytes) {
  char buffer[32];
  if (bytes >= 1e9) std::snprintf(buffer, sizeof buffer, "%.2f GB", bytes / 1e9);
  else std::snprintf(buffer, sizeof buffer, "%.1f MB", bytes / 1e6);
  return buffer;
}

std::string clockText(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  char buffer[32];
  if (s >= 3600) std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else std::snprintf(buffer, sizeof buffer, "%ld:%02ld", s / 60, s % 60);
  return buffer;
}

// The progress line: files done of all, bytes, rate, time left and the file
// last started; redrawn four times a second on a terminal, never elsewhere.
class RunProgress {
 public:
  RunProgress(size_t files, uint64_t bytes, bool quiet)
      : files_(files), bytes_(bytes), shown_(!quiet && isatty(STDERR_FILENO)),
        start_(std::chrono::steady_clock::now()) {
    if (shown_) drawer_ = std::thread([this] { loop(); });
  }
  ~RunProgress() { finish(); }

  void started(const std::string& file, FileProgress* progress) {
    std::lock_guard<std::mutex> lock(mutex_);
    current_ = file;
    active_.push_back(progress);
  }
  void finished(uint64_t size, FileProgress* progress) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++filesDone_;
    bytesDone_ += size;
    active_.erase(std::remove(active_.begin(), active_.end(), progress), active_.end());
  }
  void finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (done_) return;
      done_ = true;
    }
    wake_.notify_all();
    if (drawer_.joinable()) drawer_.join();
    if (drawn_) std::fputc('\n', stderr);
  }

 private:
  void loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return done_; })) draw();
    draw();
  }
  void draw() {
    uint64_t bytes = bytesDone_;
    for (const FileProgress* p : active_) bytes += p->bytesDone;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double rate = elapsed > 0 ? bytes / elapsed : 0;
    std::string left = "-";
    if (rate > 0 && bytes_ >= bytes) left = clockText((bytes_ - bytes) / rate);
    std::string file = current_;
    if (file.size() > 40) file = "..." + file.substr(file.size() - 37);
    std::fprintf(stderr, "\rfiles %zu/%zu  %s/%s  %.1f MB/s  left %s  %s\x1b[K", filesDone_, files_,
                 bytesText(double(bytes)).c_str(), bytesText(double(bytes_)).c_str(), rate / 1e6,
                 left.c_str(), file.c_str());
    std::fflush(stderr);
    drawn_ = true;
  }

  const size_t files_;
  const uint64_t bytes_;
  const bool shown_;
  const std::chrono::steady_clock::time_point start_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread drawer_;
  bool done_ = false;
  bool drawn_ = false;
  size_t filesDone_ = 0;
  uint64_t bytesDone_ = 0;
  std::string current_;
  std::vector<const FileProgress*> active_;
};

struct Counts {
  size_t ok = 0, kept = 0, refused = 0, failed = 0;
};

Counts count(const std::vector<Row>& rows) {
  Counts c;
  for (const Row& row : rows) {
    const std::string status = row.value("status", "");
    c.ok += status == "ok";
    c.refused += status == "refused";
    c.failed += status == "failed";
  }
  return c;
}

void printSummary(const char* what, size_t files, const std::vector<Row>& rows, size_t kept,
                  const std::vector<std::string>& compositions) {
  const Counts c = count(rows);
  std::string line = std::string("omfsrc migrate: ") + what + std::to_string(files) + " files, " +
                     std::to_string(rows.size()) + " rows: " + std::to_string(c.ok) + " ok";
  if (kept > 0) line += " (" + std::to_string(kept) + " kept from the earlier run)";
  line += ", " + std::to_string(c.refused) + " refused, " + std::to_string(c.failed) + " failed";
  std::string unavailable;
  for (const std::string& session : compositions)
    if (session != "ardour" && session != "mlt") unavailable += (unavailable.empty() ? "" : ",") + session;
  if (!unavailable.empty()) line += "; composition sessions (" + unavailable + ") are not available yet";
  std::fprintf(stderr, "%s\n", line.c_str());
}

// The manifest, its CSV and the page, written whole from `rows`.
bool writeViews(const std::string& outDir, std::vector<Row>& rows) {
  sortRows(rows);
  std::string jsonl;
  for (const Row& row : rows) jsonl += row.dump() + "\n";
  std::string why;
  const fs::path dir(outDir);
  for (const char* name : {"manifest.jsonl", "manifest.csv", "index.html"})
    removeStaleTemporaries(outDir, name);
  if (!writeWhole((dir / "manifest.jsonl").string(), jsonl, why) ||
      !writeWhole((dir / "manifest.csv").string(), manifestCsv(rows), why) ||
      !writeWhole((dir / "index.html").string(), contactSheet(rows), why)) {
    std::fprintf(stderr, "omfsrc: %s\n", why.c_str());
    return false;
  }
  return true;
}

// Runs `files` on `jobs` threads, appending each row to `manifestPath` as it
// completes.  The rows of the run come back in `rows`.
int runFiles(const std::vector<SourceFile>& files, const Options& o, const std::string& manifestPath,
             std::vector<Row>& rows, size_t& kept) {
  const Settings settings = settingsFor(o);
  ResumeIndex resume;
  if (o.resume)
    for (const Row& row : readManifest(manifestPath)) resume.add(row);
  // Appended line by line, each in one write: a killed run leaves the rows
  // it finished (and at worst one cut-short line, which readers skip).
  const int fd = ::open(manifestPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (o.resume ? 0 : O_TRUNC), 0666);
  if (fd < 0) {
    std::fprintf(stderr, "omfsrc: %s: %s\n", manifestPath.c_str(), std::strerror(errno));
    return kFailure;
  }
  std::mutex mutex;
  bool manifestFailed = false;
  auto emit = [&](const Row& row, bool fromEarlierRun) {
    const std::string line = row.dump() + "\n";
    std::lock_guard<std::mutex> lock(mutex);
    rows.push_back(row);
    if (fromEarlierRun) {
      ++kept;
      return;  // its line is in the manifest already
    }
    if (::write(fd, line.data(), line.size()) != ssize_t(line.size()) && !manifestFailed) {
      std::fprintf(stderr, "\nomfsrc: %s: cannot write: %s\n", manifestPath.c_str(), std::strerror(errno));
      manifestFailed = true;  // the outputs go on; the run fails
    }
  };

  uint64_t totalBytes = 0;
  for (const SourceFile& f : files) totalBytes += f.size;
  RunProgress progress(files.size(), totalBytes, o.quiet);
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i; !stopRequested && (i = next++) < files.size();) {
      FileProgress fileProgress;
      progress.started(files[i].label, &fileProgress);
      migrateFile(files[i], settings, o.resume ? &resume : nullptr,
                  [&](const Row& row, bool fromEarlierRun) { emit(row, fromEarlierRun); },
                  stopRequested, fileProgress);
      progress.finished(files[i].size, &fileProgress);
    }
  };
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  const size_t jobs = std::min<size_t>(o.jobs > 0 ? size_t(o.jobs) : hardware, std::max<size_t>(1, files.size()));
  std::vector<std::thread> threads;
  for (size_t i = 1; i < jobs; ++i) threads.emplace_back(worker);
  worker();
  for (std::thread& t : threads) t.join();
  progress.finish();
  if (::close(fd) != 0) manifestFailed = true;
  return manifestFailed ? kFailure : 0;
}

std::string shellQuoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// --plan: OUTDIR/plan.jsonl records each part's source and output folder;
// OUTDIR/jobs.txt holds one complete command per part.
int runPlan(const Options& o, const std::vector<SourceFile>& files) {
  std::string plan, jobs;
  std::string options;
  if (o.video != "copy") options += " --video " + o.video;
  // Where locators may lead, as this run was told (every command's
  // --media-path and --allow-any-locator); OMFSRC_MEDIA_PATH is the job's own.
  std::error_code pathError;
  for (const std::string& folder : defaultMediaFolderOptions().mediaPath)
    options += " --media-path " + shellQuoted(fs::absolute(folder, pathError).string());
  if (defaultMediaFolderOptions().anyLocator) options += " --allow-any-locator";
  if (o.audio != "wav") options += " --audio " + o.audio;
  if (!o.compositions.empty()) {
    options += " --compositions ";
    for (size_t i = 0; i < o.compositions.size(); ++i) options += (i ? "," : "") + o.compositions[i];
  }
  std::error_code ec;
  const std::string outDir = fs::absolute(o.outDir, ec).lexically_normal().string();
  int part = 0;
  bool refusedName = false;
  for (const SourceFile& f : files) {
    // A job is one line: a name with a line break in it cannot be one.
    if (f.path.find_first_of("\n\r") != std::string::npos) {
      std::fprintf(stderr, "omfsrc: %s: a file name with a line break cannot be a job; migrate it on its own\n",
                   f.path.c_str());
      refusedName = true;
      continue;
    }
    ++part;
    Row entry;
    entry["part"] = part;
    entry["source"] = f.label;
    entry["path"] = fs::absolute(f.path, ec).lexically_normal().string();
    entry["out_folder"] = f.outFolder;
    entry["cwd"] = fs::current_path(ec).string();
    plan += entry.dump() + "\n";
    // Every word quoted, and "--" before the file: no name from the disk can
    // become an option or more than one word.
    jobs += "omfsrc migrate -q -o " + shellQuoted(outDir) + " --part " + std::to_string(part) + options +
            " -- " + shellQuoted(entry["path"].get<std::string>()) + "\n";
  }
  std::string why;
  const fs::path dir(o.outDir);
  if (!writeWhole((dir / "plan.jsonl").string(), plan, why) || !writeWhole((dir / "jobs.txt").string(), jobs, why)) {
    std::fprintf(stderr, "omfsrc: %s\n", why.c_str());
    return kFailure;
  }
  std::fprintf(stderr, "omfsrc migrate: %d jobs in %s; run them, then omfsrc migrate --merge %s\n", part,
               (dir / "jobs.txt").c_str(), o.outDir.c_str());
  return refusedName ? kFailure : 0;
}

std::vector<Row> readPlan(const std::string& outDir) {
  std::vector<Row> entries;
  std::ifstream in(fs::path(outDir) / "plan.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    Row entry = Row::parse(line, nullptr, false);
    if (!entry.is_discarded() && entry.is_object()) entries.push_back(entry);
  }
  return entries;
}

std::string partManifest(const std::string& outDir, int part) {
  return (fs::path(outDir) / "parts" / (std::to_string(part) + ".jsonl")).string();
}

int runMerge(const Options& o) {
  const std::vector<Row> plan = readPlan(o.merge);
  if (plan.empty()) {
    std::fprintf(stderr, "omfsrc: %s: no plan.jsonl (write one with --plan)\n", o.merge.c_str());
    return kFailure;
  }
  std::vector<Row> rows;
  bool missing = false;
  for (const Row& entry : plan) {
    const int part = entry.value("part", 0);
    const std::string path = partManifest(o.merge, part);
    if (!fs::exists(path)) {
      std::fprintf(stderr, "omfsrc: %s: part %d (%s) has not run\n", o.merge.c_str(), part,
                   entry.value("source", "").c_str());
      missing = true;
      continue;
    }
    for (Row& row : readManifest(path)) rows.push_back(std::move(row));
  }
  if (!writeViews(o.merge, rows)) return kFailure;
  printSummary("merged ", plan.size(), rows, 0, {});
  return missing || count(rows).failed > 0 ? kFailure : 0;
}

int run(Options o) {
  if (!o.merge.empty()) {
    if (!o.sources.empty() || !o.outDir.empty() || o.plan || o.part != 0) {
      std::fprintf(stderr, "omfsrc migrate: --merge OUTDIR takes no sources and no other mode\n");
      return kUsage;
    }
    return runMerge(o);
  }
  if (o.sources.empty() || o.outDir.empty()) {
    std::fprintf(stderr, "omfsrc migrate: give SRC... -o OUTDIR (or --merge OUTDIR)\n");
    return kUsage;
  }
  if (o.plan && (o.part != 0 || o.dryRun || o.resume)) {
    std::fprintf(stderr, "omfsrc migrate: --plan writes jobs only; it takes no --part, --dry-run or --resume\n");
    return kUsage;
  }
  if (o.part != 0 && o.sources.size() != 1) {
    std::fprintf(stderr, "omfsrc migrate: --part K migrates the one file its plan names\n");
    return kUsage;
  }

  std::error_code ec;
  if (!o.dryRun) {
    fs::create_directories(o.outDir, ec);
    if (ec || !fs::is_directory(o.outDir)) {
      std::fprintf(stderr, "omfsrc: %s: cannot create the output folder: %s\n", o.outDir.c_str(),
                   ec ? ec.message().c_str() : "not a folder");
      return kFailure;
    }
  }

  std::vector<SourceFile> files;
  bool anyMissing = false;
  if (o.part != 0) {
    o.outDir = fs::absolute(o.outDir, ec).string();  // the folder may change below
    o.sources.front() = fs::absolute(o.sources.front(), ec).string();
    // The part's file as its plan recorded it, so that the merged manifest
    // names and places it as one run over the whole tree would.
    const std::vector<Row> plan = readPlan(o.outDir);
    const auto it = std::find_if(plan.begin(), plan.end(),
                                 [&](const Row& e) { return e.value("part", 0) == o.part; });
    SourceFile file;
    if (it == plan.end() || !describe(o.sources.front(), file) ||
        !sameFolder(it->value("path", ""), o.sources.front())) {
      std::fprintf(stderr, "omfsrc: %s: not part %d of the plan in %s\n", o.sources.front().c_str(), o.part,
                   o.outDir.c_str());
      return kUsage;
    }
    file.label = it->value("source", file.path);
    file.outFolder = it->value("out_folder", "");
    // Where the plan was made, when this machine has it: the file is then
    // opened by the name the plan recorded, so that every message (a
    // locator tried, say) reads as in one run over the whole tree.
    const std::string planned = it->value("cwd", "");
    if (!planned.empty() && ::chdir(planned.c_str()) == 0 && sameFolder(file.label, file.path))
      file.path = file.label;
    files.push_back(file);
  } else if (!walk(o, files, anyMissing)) {
    return kUsage;
  }

  if (o.plan) {
    const int code = runPlan(o, files);
    return anyMissing ? kFailure : code;
  }
  if (o.dryRun) {
    const Settings settings = settingsFor(o);
    std::vector<Row> rows;
    for (const SourceFile& f : files)
      planFile(f, settings, [&](const Row& row) {
        std::printf("%s\n", row.dump().c_str());
        rows.push_back(row);
      });
    printSummary("would migrate ", files.size(), rows, 0, o.compositions);
    return anyMissing || count(rows).failed > 0 ? kFailure : 0;
  }

  std::string manifestPath = (fs::path(o.outDir) / "manifest.jsonl").string();
  if (o.part != 0) {
    fs::create_directories(fs::path(o.outDir) / "parts", ec);
    manifestPath = partManifest(o.outDir, o.part);
  }
  exporting::showOnlyLibavErrors();
  stopRequested = false;
  std::signal(SIGINT, requestStop);
  std::signal(SIGTERM, requestStop);
  std::vector<Row> rows;
  size_t kept = 0;
  const int code = runFiles(files, o, manifestPath, rows, kept);
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  if (code != 0) return code;
  if (stopRequested) {
    std::fprintf(stderr, "omfsrc migrate: interrupted; --resume goes on from here\n");
    return kFailure;
  }
  if (o.part != 0) {
    sortRows(rows);
    std::string jsonl;
    for (const Row& row : rows) jsonl += row.dump() + "\n";
    std::string why;
    if (!writeWhole(manifestPath, jsonl, why)) {
      std::fprintf(stderr, "omfsrc: %s\n", why.c_str());
      return kFailure;
    }
  } else if (!writeViews(o.outDir, rows)) {
    return kFailure;
  }
  printSummary("", files.size(), rows, kept, o.compositions);
  return anyMissing || count(rows).failed > 0 ? kFailure : 0;
}

const CommandRegistrar registrar("migrate", [](CLI::App& app, int& exitCode) {
  auto o = std::make_shared<Options>();
  CLI::App* cmd = app.add_subcommand(
      "migrate", "Write every media of the OMF files under SRC into OUTDIR, with a manifest and a contact sheet");
  cmd->add_option("SRC", o->sources, "OMF files or folders (walked recursively; OMF files are told by their content)");
  cmd->add_option("-o,--output", o->outDir, "Output folder: mirrors the sources' tree");
  cmd->add_option("-j,--jobs", o->jobs, "Files migrated at once (default: one per processor)")->check(CLI::Range(1, 256));
  cmd->add_option("--video", o->video, "copy: the stored essence where Matroska takes it (default); lossless: decode and encode losslessly")
      ->check(CLI::IsMember({"copy", "lossless"}));
  cmd->add_option("--audio", o->audio, "Sound media as wav (default) or flac, samples unchanged")
      ->check(CLI::IsMember({"wav", "flac"}));
  cmd->add_option("--compositions", o->compositionList, "Sessions to make of each composition, comma-separated: ardour (one session folder each), mlt (one project file and its media folder each)");
  cmd->add_flag("--resume", o->resume, "Keep the outputs an earlier run finished (manifest says ok and the SHA-256 still matches)");
  cmd->add_flag("--dry-run", o->dryRun, "Print the rows the run would write (JSON lines) and write nothing");
  cmd->add_flag("-q,--quiet", o->quiet, "No progress line");
  cmd->add_flag("--plan", o->plan, "Write OUTDIR/jobs.txt, one `omfsrc migrate --part K` command per file, and migrate nothing");
  cmd->add_option("--part", o->part, "Migrate part K of the plan in OUTDIR (a line of jobs.txt)")->check(CLI::Range(1, INT_MAX));
  cmd->add_option("--merge", o->merge, "Merge the parts' manifests in this folder into its manifest, CSV and page");
  cmd->callback([o, &exitCode] {
    // One word split at commas: a list option would also swallow the SRC
    // words after it.
    std::string list = o->compositionList;
    for (size_t at = 0; !list.empty();) {
      const size_t comma = list.find(',', at);
      const std::string session = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      if (session != "ardour" && session != "mlt") {
        std::fprintf(stderr, "omfsrc migrate: --compositions: %s is not ardour or mlt\n", session.c_str());
        exitCode = kUsage;
        return;
      }
      o->compositions.push_back(session);
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
    exitCode = run(*o);
  });
});

}  // namespace
}  // namespace omfsrc::cli::migrate
