// A test hook, for the watchdog's tests only: with the environment variable
// SMDR_TEST_HANG set to reader, writer, forwarder or delivery, that thread
// stops for good inside its next step, as a thread caught in a deadlock or
// a read that never returns would. Without the variable (every run but
// those tests) it does nothing.
#pragma once

#include "health/heartbeat.h"

namespace smdr::host::health {

// Hangs the calling thread here when the test hook names `beat`.
void HangHereIfTested(Beat beat);

}  // namespace smdr::host::health
