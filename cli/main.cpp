// omfsrc: prints an OMF file's structure and media, and writes its frames and sound.
#include <CLI/CLI.hpp>

#include <algorithm>

#include "command.h"

namespace omfsrc::cli {
std::vector<CommandEntry>& commandRegistry() {
  static std::vector<CommandEntry> entries;
  return entries;
}

void addMediaOption(CLI::App& cmd, int& media) {
  cmd.add_option("--media", media,
                 "Serve media N as `omfsrc media` numbers them (default: the media OMFInput serves)")
      ->check(CLI::PositiveNumber);
}
}  // namespace omfsrc::cli

int main(int argc, char** argv) {
  using namespace omfsrc::cli;
  CLI::App app{"omfsrc: serve the video stored in OMF Interchange files"};
  app.require_subcommand(1);
  int exitCode = 0;
  auto& entries = commandRegistry();
  std::sort(entries.begin(), entries.end(),
            [](const CommandEntry& a, const CommandEntry& b) { return a.name < b.name; });
  for (auto& e : entries) e.setup(app, exitCode);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version end here with 0; every other parse error is a
    // usage error, which the tool reports as 2 whatever CLI11's own code.
    return app.exit(e) == 0 ? 0 : 2;
  }
  return exitCode;
}
