// Test hooks of the forwarder, for the fault tests only: the environment
// variable SMDR_TEST_HOOK_PAUSE_AFTER_CENTRAL_COMMIT=N makes the process
// stop for good right after PostgreSQL committed its N-th batch and before
// the rows are marked forwarded locally, so that a test can kill it there;
// SMDR_TEST_HOOK_PAUSE_IN_RECONCILE=N the same at the N-th step of a
// reconcile (each range compared, before and after the local commit of
// what it mends, each range of calls copied back).
#pragma once

#include <cstdint>

namespace smdr::host {

// Counts central commits; pauses when the hook names this one.
void AfterCentralCommit();
// Counts the steps of reconciles; pauses when the hook names this one.
void ReconcileStep(const char* where);

}  // namespace smdr::host
