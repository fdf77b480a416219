// Test hooks of the forwarder, for the fault tests only: the environment
// variable SMDR_TEST_HOOK_PAUSE_AFTER_CENTRAL_COMMIT=N makes the process
// stop for good right after PostgreSQL committed its N-th batch and before
// the rows are marked forwarded locally, so that a test can kill it there.
#pragma once

#include <cstdint>

namespace smdr::host {

// Counts central commits; pauses when the hook names this one.
void AfterCentralCommit();

}  // namespace smdr::host
