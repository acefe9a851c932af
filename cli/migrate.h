// `omfsrc migrate`: whole folders of OMF files turned into Matroska, WAVE or
// FLAC files beside a manifest of what was written, with checksums.  The
// parts: the walk and the plan of jobs (migrate_command.cpp), one source
// file's media (migrate_file.cpp), the manifest's rows and files
// (migrate_manifest.cpp) and the contact sheet (migrate_page.cpp).
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace omfsrc::cli::migrate {

// One manifest line: an output written (or refused, or failed) with what it
// came from.  Kept as JSON from start to end, so that the manifest, the CSV
// and the page all say the same.
using Row = nlohmann::json;

// A source file found by the walk.
struct SourceFile {
  std::string path;       // where it is read from: as walked (the SRC given, then the path below it)
  std::string label;      // the manifest's name for it: `path`, or what the plan recorded
  std::string outFolder;  // where its outputs go, relative to OUTDIR (mirrors the source tree)
  uint64_t size = 0;
  std::string mtime;  // UTC, "2026-12-18T04:37:05.123456789Z"
};

struct Settings {
  std::string outDir;
  bool lossless = false;  // --video lossless
  bool flac = false;      // --audio flac
  bool thumbnails = true;
  std::vector<std::string> compositions;  // --compositions, as asked for
};

// The rows of an earlier run that may stand: the last row per output key.
class ResumeIndex {
 public:
  void add(const Row& row);
  // The earlier row for this key when it says ok, its source still has the
  // same size and mtime, its output is the one asked for now (`output`; with
  // `lossless`, not a copy) and its file still has its SHA-256.
  const Row* reusable(const std::string& key, const SourceFile& source, const std::string& outDir,
                      const std::string& output, bool lossless) const;

 private:
  std::map<std::string, Row> rows_;
};

// What identifies a row across runs: the source path and the media (or the
// composition session) it is about.
std::string rowKey(const Row& row);

// Progress of the file being migrated, for the progress line.
struct FileProgress {
  std::atomic<uint64_t> bytesDone{0};  // of the source file's size, roughly
};

// Migrates every media of `source`, handing each row to `emit` as its output
// is complete (`kept`: the earlier run's row, whose output stands).  Never throws; what goes wrong is a row with status "failed".
// `stop` set stops the work at the next frame, with no row for what was cut short.
void migrateFile(const SourceFile& source, const Settings& settings, const ResumeIndex* resume,
                 const std::function<void(const Row& row, bool kept)>& emit, const std::atomic<bool>& stop,
                 FileProgress& progress);

// The media each file would give, as migrateFile names them, without writing
// anything: one row per output with status "planned" (or the refusal).
void planFile(const SourceFile& source, const Settings& settings,
              const std::function<void(const Row&)>& emit);

// SHA-256 of a whole file, lower-case hex.  False with the reason in `why`.
bool fileSha256(const std::string& path, std::string& hex, std::string& why);

// Rows in the order the manifest keeps them: by source, then media.
void sortRows(std::vector<Row>& rows);
// The rows of a manifest file; lines that do not parse (a line cut short by
// a killed run) are left out.  Last row per key wins.
std::vector<Row> readManifest(const std::string& path);
// Writes `text` to `path` under a temporary name, renamed when complete.
bool writeWhole(const std::string& path, const std::string& text, std::string& why);
// The manifest's CSV: a header and one line per row, the same fields.
std::string manifestCsv(const std::vector<Row>& rows);
// The contact sheet: a static page, one table row per manifest row.
std::string contactSheet(const std::vector<Row>& rows);

// Removes what a killed run left under temporary names for output `name`
// in `folder` (".NAME.XXXXXX.part", ".NAME.partXXXXXX").
void removeStaleTemporaries(const std::string& folder, const std::string& name);

}  // namespace omfsrc::cli::migrate
