// Runs the built omfsrc tool as a program would, for the composition tests.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace omfsrc::testing {

struct ToolRun {
  int status = -1;  // the exit code; -1 when the tool did not exit (a crash)
  std::string out, err;
};

inline std::string slurpFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `omfsrc <args>` with stdout and stderr kept apart; arguments are quoted by the caller.
inline ToolRun runOmfsrc(const std::string& args) {
  static const std::filesystem::path dir = [] {
    char pattern[] = "/tmp/omfsrc_composition_XXXXXX";
    return std::filesystem::path(mkdtemp(pattern));
  }();
  const std::filesystem::path out = dir / "out", err = dir / "err";
  const std::string line = "'" + std::string(OMFSRC_CLI_PATH) + "' " + args + " >'" + out.string() + "' 2>'" +
                           err.string() + "'";
  const int raw = std::system(line.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurpFile(out), slurpFile(err)};
}

inline std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

}  // namespace omfsrc::testing
