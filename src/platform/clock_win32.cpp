/*
 * Reads the Windows clock and keeps the last accepted reading for each thread; passing it to
 * ClockReading as the fallback makes a rejected reading repeat the previous value.
 */
#include "platform/clock.h"

#include <windows.h>

#include "platform/local_time.h"

namespace smdr {

DateTimeValue CurrentLocalTime() {
  // GetLocalTime cannot fail, but its years run to 30827.
  thread_local DateTimeValue lastValue{0.0, kDateTimeValid};
  SYSTEMTIME local;
  GetLocalTime(&local);
  lastValue = ClockReading({local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute,
                            local.wSecond},
                           lastValue);
  return lastValue;
}

void PauseMilliseconds(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }

}  // namespace smdr
