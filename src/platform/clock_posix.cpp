#include "platform/clock.h"

#include <cerrno>
#include <ctime>

#include "platform/date_time.h"

namespace smdr {

DateTimeValue CurrentLocalTime() {
  // Asked at every pass and every call; the answer changes once a second.
  thread_local std::time_t lastSecond = -1;
  thread_local DateTimeValue lastValue{};
  const std::time_t now = std::time(nullptr);
  if (now == lastSecond) return lastValue;
  std::tm local{};
  localtime_r(&now, &local);
  lastValue = MakeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                           local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec);
  lastSecond = now;
  return lastValue;
}

void PauseMilliseconds(int milliseconds) {
  timespec remaining{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // namespace smdr
