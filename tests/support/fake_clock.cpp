#include "fake_clock.h"

#include "platform/clock.h"
#include "platform/date_time.h"

namespace smdr::test {

FakeClock& TheFakeClock() {
  static FakeClock clock;
  return clock;
}

// Set only by StartFakeClockAt; the default start keeps its exact values.
static DateTimeValue customStart{0.0, kDateTimeInvalid};

void ResetFakeClock() {
  TheFakeClock() = FakeClock{};
  customStart = DateTimeValue{0.0, kDateTimeInvalid};
}

void StartFakeClockAt(const DateTimeValue& start) {
  TheFakeClock() = FakeClock{};
  customStart = start;
}

DateTimeValue FakeTimeOfTake(int take) {
  if (customStart.status == kDateTimeValid) return DateTimeValue{customStart.value + take / 86400.0, kDateTimeValid};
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
