// Runs the built omfsrc tool as a program would, for the composition tests:
// the shared helper of tests/support under the names these tests use.
#pragma once

#include <filesystem>
#include <string>

#include "support/run_tool.h"

namespace omfsrc::testing {

using ToolRun = omfsrc::test::ToolRun;

inline std::string slurpFile(const std::filesystem::path& path) { return omfsrc::test::readWholeText(path); }

// `omfsrc <args>` with stdout and stderr kept apart; arguments are quoted by the caller.
inline ToolRun runOmfsrc(const std::string& args) { return omfsrc::test::runTool(OMFSRC_CLI_PATH, args); }

inline std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

}  // namespace omfsrc::testing
