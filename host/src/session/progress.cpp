/*
 * Draws one status line on a terminal's stderr, over itself, at most every 200 ms. It ends without
 * a newline, so Clear must run before other text goes there.
 */
#include "session/progress.h"

#include <time.h>
#include <unistd.h>

namespace smdr::host {

static int64_t NowMs() {
  struct timespec now = {};
  // Monotonic, so setting the clock does not disturb the rate; the coarse variant is cheap and
  // precise enough for 200 ms steps.
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

ProgressLine& Progress() {
  static ProgressLine line;
  return line;
}

void ProgressLine::Start(bool enabled, std::optional<uint64_t> totalBytes) {
  enabled_ = enabled && isatty(STDERR_FILENO) == 1;
  total_ = totalBytes;
  startedMs_ = NowMs();
  // Counts as drawn now, so a run shorter than 200 ms shows nothing.
  drawnMs_ = startedMs_;
}

void ProgressLine::Update(uint64_t bytesRead, uint64_t callsStored) {
  if (!enabled_) return;
  const int64_t now = NowMs();
  if (now - drawnMs_ < 200) return;
  drawnMs_ = now;
  const double seconds = static_cast<double>(now - startedMs_) / 1000.0;
  // The average since Start, not the current speed: 500 calls after 2 s show as 250.
  const double rate = seconds > 0 ? static_cast<double>(callsStored) / seconds : 0;
  const double mib = static_cast<double>(bytesRead) / (1024.0 * 1024.0);
  if (total_ && *total_ > 0) {
    const double percent = 100.0 * static_cast<double>(bytesRead) / static_cast<double>(*total_);
    fprintf(stderr, "\r\033[K%.1f of %.1f MiB (%.0f%%), %llu calls stored, %.0f calls/s", mib,
            static_cast<double>(*total_) / (1024.0 * 1024.0), percent,
            static_cast<unsigned long long>(callsStored), rate);
  } else {
    fprintf(stderr, "\r\033[K%.1f MiB read, %llu calls stored, %.0f calls/s", mib,
            static_cast<unsigned long long>(callsStored), rate);
  }
  fflush(stderr);
  shown_ = true;
}

void ProgressLine::Clear() {
  if (!shown_) return;
  fputs("\r\033[K", stderr);
  fflush(stderr);
  shown_ = false;
}

}  // namespace smdr::host
