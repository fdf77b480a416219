#include "people/throttle.h"

#include <algorithm>

namespace smdr::host::people {

int64_t DelayAfterFailures(int64_t failures) {
  if (failures <= 1) return 0;
  // 2^(failures - 2), without overflowing for a counter that ran long.
  if (failures - 2 >= 5) return kLongestSignInDelay;
  return std::min(kLongestSignInDelay, int64_t{1} << (failures - 2));
}

int64_t SecondsToWait(int64_t failures, int64_t lastS, int64_t nowS) {
  const int64_t until = lastS + DelayAfterFailures(failures);
  // A clock set back waits no longer than the longest delay.
  return std::clamp<int64_t>(until - nowS, 0, kLongestSignInDelay);
}

}  // namespace smdr::host::people
