// The two clocks the host reads, in milliseconds: the monotonic one for
// waits and bounds, which no change of the system time moves, and the wall
// clock for times kept or shown (since 1970, UTC).
#pragma once

#include <time.h>

#include <cstdint>

namespace smdr::host {

inline int64_t MonotonicMs() {
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

inline int64_t WallClockMs() {
  timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace smdr::host
