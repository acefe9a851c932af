// omfsrc: prints an OMF file's structure and media, and writes its frames.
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
    // Usage errors exit with 2, as command-line tools do; --help with 0.
    const int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }
  return exitCode;
}
