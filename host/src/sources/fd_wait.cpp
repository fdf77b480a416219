#include "sources/fd_wait.h"

#include <poll.h>
#include <time.h>

#include <cerrno>

#include "health/heartbeat.h"
#include "session/stop_signal.h"

namespace smdr::host {

long long MonotonicMs() {
  struct timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

WaitResult WaitForFd(int fd, short events, int timeoutMs) {
  // Waiting for the PBX, for a connection or for a pause to pass is idle by
  // design: the watchdog does not count it as a step.
  health::WaitingByDesign idle;
  const long long deadline = timeoutMs < 0 ? -1 : MonotonicMs() + timeoutMs;
  for (;;) {
    if (StopRequested()) return WaitResult::kStopped;
    struct pollfd fds[2] = {{fd, events, 0}, {StopWakeFd(), POLLIN, 0}};
    const int count = fd < 0 ? 1 : 2;
    struct pollfd* first = fd < 0 ? &fds[1] : &fds[0];
    int wait = -1;
    if (deadline >= 0) {
      const long long left = deadline - MonotonicMs();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    const int ready = poll(first, static_cast<nfds_t>(count), wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return WaitResult::kError;
    }
    if (StopRequested()) return WaitResult::kStopped;
    if (ready == 0) return WaitResult::kTimeout;
    if (fd >= 0 && fds[0].revents != 0) return WaitResult::kReady;
  }
}

bool SleepUnlessStopped(int ms) { return WaitForFd(-1, 0, ms) != WaitResult::kStopped; }

}  // namespace smdr::host
