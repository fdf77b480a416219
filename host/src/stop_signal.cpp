/*
 * Turns SIGINT, SIGTERM and RequestStop into one stop reason, which loops poll through
 * StopRequested, and into a byte in a pipe that wakes a poll on StopWakeFd. The first reason
 * stays, as the exchange succeeds only while the stored value is 0.
 */
#include "stop_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace smdr::host {

static std::atomic<int> stopReason{0};
static std::atomic<int> signalsSeen{0};
static int wakePipe[2] = {-1, -1};

static void Wake() {
  if (wakePipe[1] < 0) return;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = write(wakePipe[1], &byte, 1);
}

static void OnStopSignal(int) {
  // A second signal means the user does not want to wait.
  if (signalsSeen.fetch_add(1) >= 1) _exit(130);
  int expected = 0;
  stopReason.compare_exchange_strong(expected, static_cast<int>(StopReason::kSignal));
  Wake();
}

void InstallStopSignals() {
  // Made before the handlers go in, so that an early signal finds it. Non-blocking, because a
  // handler must not hang on a full pipe.
  if (wakePipe[0] < 0 && pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    wakePipe[0] = wakePipe[1] = -1;
  }
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

bool StopRequested() { return stopReason.load(std::memory_order_relaxed) != 0; }

StopReason CurrentStopReason() { return static_cast<StopReason>(stopReason.load()); }

void RequestStop(StopReason reason) {
  int expected = 0;
  stopReason.compare_exchange_strong(expected, static_cast<int>(reason));
  Wake();
}

int StopWakeFd() { return wakePipe[0]; }

}  // namespace smdr::host
