#include "fake_clock.h"

#include "platform/clock.h"
#include "platform/date_time.h"

namespace smdr::test {

FakeClock& TheFakeClock() {
  static FakeClock clock;
  return clock;
}

void ResetFakeClock() { TheFakeClock() = FakeClock{}; }

DateTimeValue FakeTimeOfTake(int take) {
  const int hours = take / 3600;
  return MakeDateTime(2007, 3, 5, 10 + hours, take / 60 % 60, take % 60);
}

}  // namespace smdr::test

namespace smdr {

DateTimeValue CurrentLocalTime() {
  test::FakeClock& clock = test::TheFakeClock();
  return test::FakeTimeOfTake(clock.takes++);
}

void PauseMilliseconds(int milliseconds) { test::TheFakeClock().pauses.push_back(milliseconds); }

}  // namespace smdr
