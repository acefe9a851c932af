// Running a program as a user would, from the shell, with its standard output
// and standard error kept apart: the tool's tests hold both (data on stdout
// only, messages on stderr) and its exit status.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/temp_dir.h"

namespace omfsrc::test {

struct ToolRun {
  int status = -1;  // the exit status; -1 when the program did not exit (a signal)
  std::string out, err;
};

// `s` in single quotes for the shell (a quote inside is closed, escaped and
// reopened).
inline std::string shellQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline std::string readWholeText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs `commandLine` with /bin/sh; its stdout and stderr go to files of a
// directory of the run's own and come back whole.
inline ToolRun runCommand(const std::string& commandLine) {
  const TempDir capture("omfsrc_run");
  const std::filesystem::path out = capture / "stdout", err = capture / "stderr";
  const std::string line =
      "{ " + commandLine + "\n} >" + shellQuoted(out.string()) + " 2>" + shellQuoted(err.string());
  const int raw = std::system(line.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readWholeText(out), readWholeText(err)};
}

// Runs `program` with `args` (shell words, quoted by the caller), in `cwd`
// when one is given.
inline ToolRun runTool(const std::string& program, const std::string& args,
                       const std::filesystem::path& cwd = {}) {
  std::string line = shellQuoted(program) + " " + args;
  if (!cwd.empty()) line = "cd " + shellQuoted(cwd.string()) + " && " + line;
  return runCommand(line);
}

}  // namespace omfsrc::test
