// Waiting for a descriptor while staying responsive to a stop request.
#pragma once

namespace smdr::host {

enum class WaitResult { kReady, kTimeout, kStopped, kError };

// Waits until `fd` has `events` (POLLIN or POLLOUT), the stop is requested,
// or `timeoutMs` passes (-1: no limit).
WaitResult WaitForFd(int fd, short events, int timeoutMs);

// Sleeps `ms` unless a stop comes first; false when it did.
bool SleepUnlessStopped(int ms);

// Milliseconds of a monotonic clock.
long long MonotonicMs();

}  // namespace smdr::host
