#include "people/throttle.h"

#include <algorithm>

namespace smdr::host::people {

int64_t DelayAfterFailures(int64_t failures) {
  if (failures <= 1) return 0;
  // 2^(failures - 2), without overflowing for a counter that ran long.
  if (failures - 2 >= 5) return kLongestSignInDelay;
  return std::min(kLongestSignInDelay, int64_t{1} << (failures - 2));
}

int64_t MillisecondsToWait(int64_t failures, int64_t lastMs, int64_t nowMs) {
  const int64_t until = lastMs + DelayAfterFailures(failures) * 1000;
  // A clock set back waits no longer than the longest delay.
  return std::clamp<int64_t>(until - nowMs, 0, kLongestSignInDelay * 1000);
}

}  // namespace smdr::host::people
