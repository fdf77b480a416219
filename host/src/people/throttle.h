// How long a sign-in must wait after failed ones, counted per account and
// per address: nothing after the first failure, then 1 s doubling to 30 s.
// An attempt before that time is refused unchecked (HTTP 429 and
// Retry-After), so no thread waits and a guess costs the guesser the time.
#pragma once

#include <cstdint>

namespace smdr::host::people {

inline constexpr int64_t kLongestSignInDelay = 30;

// The seconds after the last of `failures` failures before the next attempt.
int64_t DelayAfterFailures(int64_t failures);
// Milliseconds still to wait at `nowMs` after `failures` failures, the last
// at `lastMs`; 0 when an attempt may be made.
int64_t MillisecondsToWait(int64_t failures, int64_t lastMs, int64_t nowMs);

}  // namespace smdr::host::people
