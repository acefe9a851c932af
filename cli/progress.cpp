/*
 * Draws a one-line frame counter with speed and time left on standard error, only when not quiet
 * and stderr is a terminal. update throttles redraws, draw derives fps and time left from the
 * start time, and finish ends the line once; the destructor calls finish.
 */
#include "progress.h"

#include <cstdio>

#include <unistd.h>

namespace omfsrc::cli {
namespace {

// "1:05" or "1:02:05".
void formatDuration(double seconds, char* out, size_t size) {
  // Negative or absurd estimates print as 0:00; 65.4 s rounds to "1:05", 3725 to "1:02:05".
  if (seconds < 0 || seconds > 1e7) seconds = 0;
  const auto s = static_cast<long long>(seconds + 0.5);
  if (s >= 3600)
    std::snprintf(out, size, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(out, size, "%lld:%02lld", s / 60, s % 60);
}

}  // namespace

Progress::Progress(int64_t total, bool quiet)
    : total_(total), shown_(!quiet && isatty(STDERR_FILENO)), start_(Clock::now()) {}

Progress::~Progress() { finish(); }

void Progress::update(int64_t done) {
  if (!shown_) return;
  const Clock::time_point now = Clock::now();
  // At most four draws a second, except the first draw and the one where done reaches total.
  if (active_ && done < total_ && now - lastDraw_ < std::chrono::milliseconds(250)) return;
  lastDraw_ = now;
  draw(done);
}

void Progress::draw(int64_t done) {
  const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
  const double rate = elapsed > 0 ? double(done) / elapsed : 0;
  // 300 of 1200 frames in 10 s is 30 fps, so 30 s left.
  const double left = rate > 0 ? double(total_ - done) / rate : 0;
  char elapsedText[32], leftText[32];
  formatDuration(elapsed, elapsedText, sizeof elapsedText);
  formatDuration(left, leftText, sizeof leftText);
  // \r and a clear to the end of the line: a shorter line leaves no residue.
  std::fprintf(stderr, "\rframe %lld/%lld  %.1f fps  elapsed %s  left %s\033[K",
               static_cast<long long>(done), static_cast<long long>(total_), rate, elapsedText,
               leftText);
  std::fflush(stderr);
  active_ = true;
}

void Progress::finish() {
  if (active_) std::fputc('\n', stderr);
  active_ = false;
}

}  // namespace omfsrc::cli
