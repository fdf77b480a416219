#include "platform/clock.h"

#include <cerrno>
#include <ctime>

#include "platform/local_time.h"

namespace smdr {

DateTimeValue CurrentLocalTime() {
  // Asked at every pass and every call; the answer changes once a second.
  thread_local std::time_t lastSecond = -1;
  thread_local DateTimeValue lastValue{0.0, kDateTimeValid};
  const std::time_t now = std::time(nullptr);
  if (now == lastSecond) return lastValue;
  lastValue = LocalTimeAt(now, lastValue);
  lastSecond = now;
  return lastValue;
}

void PauseMilliseconds(int milliseconds) {
  timespec remaining{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // namespace smdr
