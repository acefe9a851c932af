// Rendering an Ardour session's master bus headless with ardour7-export, as
// a test's judge. Ardour 7.3's export tool now and then dies of a signal in
// its own threads ("free(): invalid next size") or deadlocks at the end of an
// export, on a loaded machine, whatever the session: a render that ends by a
// signal or outlives its time is killed and tried again, and only an exit of
// the tool's own counts. Renders take a lock file in the temporary folder
// (flock), so that however many tests run at once, one render runs at a time.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/run_tool.h"

namespace omfsrc::test {

inline bool haveArdourExport() { return std::system("command -v ardour7-export >/dev/null 2>&1") == 0; }

// Renders session folder `dir` (its snapshot named as the folder) to float
// WAVE `wav`; Ardour's configuration and cache go under `scratch`.
inline ToolRun renderArdourSession(const std::filesystem::path& dir, const std::filesystem::path& wav,
                                   const std::filesystem::path& scratch) {
  const std::string line = "XDG_CONFIG_HOME=" + shellQuoted((scratch / "cfg").string()) +
                           " XDG_CACHE_HOME=" + shellQuoted((scratch / "cache").string()) +
                           " flock " + shellQuoted((std::filesystem::temp_directory_path() / "omfsrc-ardour-render.lock").string()) +
                           " timeout -k 5 120 ardour7-export -b float -o " + shellQuoted(wav.string()) + " " +
                           shellQuoted(dir.string()) + " " + shellQuoted(dir.filename().string());
  ToolRun r;
  for (int attempt = 0; attempt < 4; ++attempt) {
    r = runCommand(line);
    // 124: timeout stopped it; 128 + N: a signal ended it.
    if (r.status >= 0 && r.status < 124) break;
  }
  return r;
}

}  // namespace omfsrc::test
