// Progress of a long write on standard error, the way ffmpeg and vspipe show
// it: one line rewritten in place ("frame 120/600  48.2 fps  elapsed 0:02
// left 0:09"), only when standard error is a terminal and --quiet is off, and
// ended with a newline so the shell prompt or the next message starts on a
// line of its own.
#pragma once

#include <chrono>
#include <cstdint>

namespace omfsrc::cli {

class Progress {
 public:
  // `total` items (frames) will be done; `quiet` turns the display off.
  Progress(int64_t total, bool quiet);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // `done` items are finished.  Redraws at most a few times a second.
  void update(int64_t done);
  // Ends the line (before an error message, or at the end).
  void finish();

 private:
  void draw(int64_t done);

  using Clock = std::chrono::steady_clock;
  int64_t total_;
  bool shown_;
  bool active_ = false;
  Clock::time_point start_;
  Clock::time_point lastDraw_;
};

}  // namespace omfsrc::cli
