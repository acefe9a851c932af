// omfsrc dump FILE [--json]: the container's objects and properties as the
// TOC records them (class tags, names, types, lengths, file positions).
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <string>

#include "command.h"
#include "platform/io/regular_file.h"
#include "platform/omftk/toolkit/omf_inspect.h"
#include "platform/omftk/toolkit/omf_toolkit.h"

namespace omfsrc::cli {
namespace {

struct DumpOptions {
  std::string file;
  bool json = false;
};

// Ends the session (and with it the file) however the dump returns.
struct SessionDeleter {
  // std::unique_ptr calls this deleter only for a non-null pointer, so the handle may be created
  // only after omfsBeginSession has filled `raw`.
  void operator()(omfSessionRec* s) const { omfsEndSession(s); }
};
using SessionHandle = std::unique_ptr<omfSessionRec, SessionDeleter>;

// The same report that printTree prints, as JSON. A property with no file position (held
// immediately) and an object with no class tag both get JSON null. Because nlohmann::json keeps
// its keys sorted, the keys come out in alphabetical order, not in the order written here.
nlohmann::json toJson(const omftk::InspectReport& r) {
  nlohmann::json objects = nlohmann::json::array();
  for (const auto& o : r.objects) {
    nlohmann::json props = nlohmann::json::array();
    for (const auto& p : o.properties) {
      props.push_back({{"name", p.name},
                       {"type", p.type},
                       {"length", p.length},
                       {"position", p.position ? nlohmann::json(*p.position) : nlohmann::json(nullptr)},
                       {"segments", p.segments}});
    }
    objects.push_back({{"id", o.id},
                       {"class", o.classTag ? nlohmann::json(*o.classTag) : nlohmann::json(nullptr)},
                       {"properties", std::move(props)}});
  }
  return {{"toc_format", r.tocFormat},
          {"metadata_byte_order", r.metadataLittleEndian ? "little" : "big"},
          {"omf_byte_order", r.omfLittleEndian ? "little" : "big"},
          {"revision", r.revision},
          {"objects", std::move(objects)}};
}

// One header line, then each object on its own line with its properties indented beneath it in
// fixed-width columns (name 40, type 22, length 12). A longer value pushes the following columns
// to the right.
void printTree(const omftk::InspectReport& r) {
  std::printf("TOC format %d, metadata %s-endian, OMF values %s-endian, revision %s%s\n", r.tocFormat,
              r.metadataLittleEndian ? "little" : "big", r.omfLittleEndian ? "little" : "big",
              r.revision.c_str(), r.extendedLabel ? ", 64-bit label" : "");
  for (const auto& o : r.objects) {
    std::printf("object %u %s\n", o.id, o.classTag ? o.classTag->c_str() : "(no class)");
    for (const auto& p : o.properties) {
      std::printf("  %-40s %-22s %12llu bytes", p.name.c_str(), p.type.c_str(),
                  static_cast<unsigned long long>(p.length));
      if (p.position) std::printf(" @ %llu", static_cast<unsigned long long>(*p.position));
      else std::printf(" (immediate)");
      // Only a count other than one is shown, so both 0 and 3 segments print a suffix.
      if (p.segments != 1) std::printf(" in %u segments", p.segments);
      std::printf("\n");
    }
  }
}

// Why the toolkit could not open or read `path`, in words: what the file
// itself says (missing, a directory, a FIFO), else what the status means.
std::string openFailure(const std::string& path, omfErr_t status) {
  std::string why;
  // The path is checked first, so a missing file or a directory is reported as such rather than as
  // a toolkit code; a status of none whose file does open falls through to the generic text.
  if (status == OM_ERR_FILE_OPEN || status == OM_ERR_NONE) {
    if (!io::RegularFile::open(path, &why)) return why;
    if (status == OM_ERR_FILE_OPEN) return "cannot be read";
  }
  switch (status) {
    case OM_ERR_NOT_OMF: return "not an OMF file (no container label)";
    case OM_ERR_BAD_TOC: return "damaged OMF file (its table of contents is unreadable)";
    case OM_ERR_BAD_HEAD: return "damaged OMF file (no usable header object)";
    default: return std::string("damaged OMF file (") + omfsGetErrorString(status) + ")";
  }
}

int runDump(const DumpOptions& options) {
  omfSessionHdl_t raw = nullptr;
  // A non-zero omfErr_t means failure; at that point there is no session yet to end.
  if (omfErr_t e = omfsBeginSession(nullptr, &raw)) {
    std::fprintf(stderr, "omfsrc: %s: cannot begin a toolkit session: %s\n", options.file.c_str(),
                 omfsGetErrorString(e));
    return 1;
  }
  // From here every return ends the session, and with it any file opened in it.
  SessionHandle session(raw);
  omfHdl_t file = nullptr;
  if (omfErr_t e = omfsOpenFile(options.file.c_str(), session.get(), &file)) {
    std::fprintf(stderr, "omfsrc: %s: %s\n", options.file.c_str(), openFailure(options.file, e).c_str());
    return 1;
  }
  omftk::InspectReport report;
  // A failure to read the container is described in the same words as a failure to open it.
  if (omfErr_t e = omftk::inspectFile(file, &report)) {
    std::fprintf(stderr, "omfsrc: %s: %s\n", options.file.c_str(), openFailure(options.file, e).c_str());
    return 1;
  }
  if (options.json) {
    // Class tags and names are file bytes: anything that is not UTF-8 is
    // replaced rather than allowed to abort the dump.
    std::string text = toJson(report).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::printf("%s\n", text.c_str());
  } else {
    printTree(report);
  }
  // The exit code is 1 whenever finishStandardOutput returns false, even though the report has
  // already been printed.
  return finishStandardOutput() ? 0 : 1;
}

const CommandRegistrar registrar{"dump", [](CLI::App& app, int& exitCode) {
  // The options are shared with the callback, which CLI11 runs after parsing, long after this
  // lambda has returned; exitCode is captured by reference so the result reaches the caller.
  auto options = std::make_shared<DumpOptions>();
  CLI::App* cmd = app.add_subcommand("dump", "Print the objects and properties an OMF file's container holds");
  cmd->add_option("file", options->file, "OMF file")->required();
  cmd->add_flag("--json", options->json, "Print one JSON object instead of a tree");
  cmd->callback([options, &exitCode] { exitCode = runDump(*options); });
}};

}  // namespace
}  // namespace omfsrc::cli
