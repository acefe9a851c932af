// Sub-commands of the omfsrc tool register themselves here: each command's file
// defines one static CommandRegistrar, so adding a command touches no other file.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace CLI {
class App;
class Validator;
}

namespace omfsrc::cli {

// Adds the sub-command to `app`; the callback it installs returns the exit code
// through `exitCode`.
using CommandSetup = std::function<void(CLI::App& app, int& exitCode)>;

struct CommandEntry {
  std::string name;
  CommandSetup setup;
};

std::vector<CommandEntry>& commandRegistry();

// --media N, shared by the commands that serve frames: N >= 1 serves catalogue
// media N (as `omfsrc media` numbers them); 0, the default, serves what
// OMFInput serves.
void addMediaOption(CLI::App& cmd, int& media);

// --order N, shared likewise: the field order of two-field media, -1..1.
void addOrderOption(CLI::App& cmd, int& order);

// --media-path FOLDER and --allow-any-locator, which every command takes.
void addLocatorOptions(CLI::App& cmd);

// A frame number: 0 up to what an int holds.  The validators below word
// their own refusals ("--start: a frame number from 0 to 2147483647 is
// expected, not \"abc\""), so no parser text reaches people.
CLI::Validator frameNumberRange();
// A whole number from `low` to `high`; `what` names it in the refusal ("a
// thread count").
CLI::Validator wholeNumber(long long low, long long high, const std::string& what);
// One of `words` (the refusal lists them).
CLI::Validator oneOf(const std::vector<std::string>& words);

// Flushes standard output; false, with "omfsrc: standard output: <why>" on
// standard error, when what was printed did not all arrive (a full disk,
// /dev/full, a closed pipe).
bool finishStandardOutput();

struct CommandRegistrar {
  CommandRegistrar(std::string name, CommandSetup setup) {
    commandRegistry().push_back({std::move(name), std::move(setup)});
  }
};

}  // namespace omfsrc::cli
