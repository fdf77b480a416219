// The only source of "now" and of pauses in the module. Tests link a fake in
// place of clock_posix.cpp / clock_win32.cpp.
#pragma once

#include "smdr/driver_abi.h"

namespace smdr {

// The current local date and time, in whole seconds.
DateTimeValue CurrentLocalTime();

// Blocks the calling thread for the given number of milliseconds.
void PauseMilliseconds(int milliseconds);

}  // namespace smdr
