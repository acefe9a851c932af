// omfsrc: prints an OMF file's structure and media, and writes its frames and sound.
#include <CLI/CLI.hpp>

#include <sndfile.h>
#include <spng.h>

#include <algorithm>
#include <climits>
#include <string>

#include "command.h"
#include "frames/codec_versions.h"

namespace omfsrc::cli {
std::vector<CommandEntry>& commandRegistry() {
  static std::vector<CommandEntry> entries;
  return entries;
}

void addMediaOption(CLI::App& cmd, int& media) {
  cmd.add_option("--media", media,
                 "Serve media N as `omfsrc media` numbers them (default: the media OMFInput serves)")
      ->check(CLI::Range(1, INT_MAX));
}

void addOrderOption(CLI::App& cmd, int& order) {
  cmd.add_option("--order", order,
                 "Field order: 1 first field on top, 0 at the bottom, -1 automatic (default)")
      ->check(CLI::Range(-1, 1));
}

CLI::Validator frameNumberRange() { return CLI::Range(0, INT_MAX); }

namespace {

// `omfsrc --version`: ours first, then the libraries that decode and write.
std::string versionText() {
  std::string text = "omfsrc " OMFSRC_VERSION "\n";
  for (const auto& [library, version] : omfsrc::codecLibraryVersions()) {
    text += "  " + library + " " + version + "\n";
  }
  text += std::string("  ") + sf_version_string() + "\n";
  text += std::string("  libspng ") + spng_version_string();
  return text;
}

}  // namespace
}  // namespace omfsrc::cli

int main(int argc, char** argv) {
  using namespace omfsrc::cli;
  CLI::App app{"omfsrc: serve the video stored in OMF Interchange files"};
  app.require_subcommand(1);
  app.set_version_flag("--version", versionText());
  int exitCode = 0;
  auto& entries = commandRegistry();
  std::sort(entries.begin(), entries.end(),
            [](const CommandEntry& a, const CommandEntry& b) { return a.name < b.name; });
  for (auto& e : entries) e.setup(app, exitCode);
  for (CLI::App* command : app.get_subcommands([](CLI::App*) { return true; }))
    addLocatorOptions(*command);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version end here too, with CLI11's success code; every
    // other parse error is a usage error, exit code 2 as other tools give.
    return app.exit(e) == 0 ? 0 : 2;
  }
  return exitCode;
}
