#include "platform/clock.h"

#include <windows.h>

#include "platform/date_time.h"

namespace smdr {

DateTimeValue CurrentLocalTime() {
  SYSTEMTIME local;
  GetLocalTime(&local);
  return MakeDateTime(local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute,
                      local.wSecond > 59 ? 59 : local.wSecond);
}

void PauseMilliseconds(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }

}  // namespace smdr
