// omfsrc: prints an OMF file's structure and media, and writes its frames and sound.
#include <CLI/CLI.hpp>

#include <sndfile.h>
#include <spng.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <climits>
#include <string>
#include <vector>

#include "command.h"
#include "frames/codec_versions.h"

namespace omfsrc::cli {
std::vector<CommandEntry>& commandRegistry() {
  static std::vector<CommandEntry> entries;
  return entries;
}

CLI::Validator wholeNumber(long long low, long long high, const std::string& what) {
  return CLI::Validator(
      [low, high, what](std::string& text) -> std::string {
        long long value = 0;
        const char* end = text.data() + text.size();
        const auto [at, ec] = std::from_chars(text.data(), end, value);
        if (ec == std::errc() && at == end && value >= low && value <= high) return {};
        return what + " from " + std::to_string(low) + " to " + std::to_string(high) +
               " is expected, not \"" + text + "\"";
      },
      "", "wholeNumber");
}

CLI::Validator oneOf(const std::vector<std::string>& words) {
  return CLI::Validator(
      [words](std::string& text) -> std::string {
        if (std::find(words.begin(), words.end(), text) != words.end()) return {};
        std::string list;
        for (size_t i = 0; i < words.size(); ++i)
          list += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
        return list + " is expected, not \"" + text + "\"";
      },
      "", "oneOf");
}

void addMediaOption(CLI::App& cmd, int& media) {
  cmd.add_option("--media", media,
                 "Serve media N as `omfsrc media` numbers them (default: the media OMFInput serves)")
      ->check(wholeNumber(1, INT_MAX, "a media number"));
}

void addOrderOption(CLI::App& cmd, int& order) {
  cmd.add_option("--order", order,
                 "Field order: 1 first field on top, 0 at the bottom, -1 automatic (default)")
      ->check(wholeNumber(-1, 1, "a field order"));
}

bool finishStandardOutput() {
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  const int error = errno;
  std::fprintf(stderr, "omfsrc: standard output: %s\n",
               error != 0 ? std::strerror(error) : "cannot be written");
  return false;
}

CLI::Validator frameNumberRange() { return wholeNumber(0, INT_MAX, "a frame number"); }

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

// A parse error in the tool's own words: "omfsrc frames: --start: a frame
// number from 0 to 2147483647 is expected, not "abc"", then where the help
// is.  The validators above word their values; the parser's own sentences
// for a missing or extra argument are replaced here.
std::string usageMessage(const CLI::App* app, const CLI::Error& e) {
  std::string command = "omfsrc";
  std::string help = "omfsrc --help";
  for (const CLI::App* sub : app->get_subcommands()) {
    command += " " + sub->get_name();
    help = "omfsrc " + sub->get_name() + " --help";
  }
  std::string what = e.what();
  auto endsWith = [&](const std::string& tail) {
    return what.size() >= tail.size() && what.compare(what.size() - tail.size(), tail.size(), tail) == 0;
  };
  // By type: the parser names some errors after the sub-command.
  if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr && endsWith(" is required")) {
    const std::string missing = what.substr(0, what.size() - std::string(" is required").size());
    what = missing == "A subcommand"
               ? "give a command (audio, dump, export, frames, info, media or snapshot)"
               : missing + " is missing";
  } else if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
    const size_t colon = what.find(": ");
    what = "unexpected argument" + std::string(what.find("arguments were") != std::string::npos ? "s" : "") +
           (colon == std::string::npos ? std::string() : " " + what.substr(colon + 2));
  } else if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr ||
             dynamic_cast<const CLI::ConversionError*>(&e) != nullptr) {
    // "--start: 1 required INT missing", "Could not convert: --start = x"
    const size_t dash = what.find("-");
    const size_t stop = dash == std::string::npos ? std::string::npos : what.find_first_of(" :=", dash);
    what = dash == std::string::npos ? "an option has a wrong value"
                                     : what.substr(dash, stop - dash) + " needs a value";
  }
  return command + ": " + what + "\n" + "See '" + help + "'.\n";
}

}  // namespace
}  // namespace omfsrc::cli

int main(int argc, char** argv) {
  using namespace omfsrc::cli;
  CLI::App app{"omfsrc: serve the video stored in OMF Interchange files"};
  app.require_subcommand(1);
  app.set_version_flag("--version", versionText());
  app.failure_message(usageMessage);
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
