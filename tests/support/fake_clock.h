// The clock and pause that unit tests link in place of the real ones. Every
// take of "now" returns the current fake time and then moves it on by one
// second, so a test can tell which take stamped which log line.
#pragma once

#include <vector>

#include "smdr/driver_abi.h"

namespace smdr::test {

struct FakeClock {
  int takes = 0;                 // calls of CurrentLocalTime
  std::vector<int> pauses;       // every PauseMilliseconds argument, in order
};

FakeClock& TheFakeClock();

// Starts the clock again at 2007-03-05 10:00:00 with no takes and no pauses.
void ResetFakeClock();

// Starts the clock again, as ResetFakeClock does, at another moment (a test
// of dates read without a year, across New Year).
void StartFakeClockAt(const DateTimeValue& start);

// The value that take number `take` (0 is the first) returned.
DateTimeValue FakeTimeOfTake(int take);

}  // namespace smdr::test
