#include "session/stop_signal.h"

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

static std::atomic<int> hurrySignal{0};

static void OnStopSignal(int signo) {
  // A second signal means the user does not want to wait: the run still
  // commits what it has stored, then ends with 128 + the signal's number.
  // A third ends at once.
  const int seen = signalsSeen.fetch_add(1);
  if (seen >= 2) _exit(128 + signo);
  if (seen == 1) hurrySignal.store(signo);
  int expected = 0;
  stopReason.compare_exchange_strong(expected, static_cast<int>(StopReason::kSignal));
  Wake();
}

void InstallStopSignals() {
  if (wakePipe[0] < 0 && pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    wakePipe[0] = wakePipe[1] = -1;
  }
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  // Restarted, so that a signal never cuts a log line or a summary written
  // to a full pipe; blocking waits poll the wake pipe and wake all the same.
  action.sa_flags = SA_RESTART;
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

int HurrySignal() { return hurrySignal.load(); }

void ResetStopAfterEndOfInput() {
  int expected = static_cast<int>(StopReason::kEndOfInput);
  stopReason.compare_exchange_strong(expected, 0);
  char drain[64];
  while (wakePipe[0] >= 0 && read(wakePipe[0], drain, sizeof drain) > 0) {
  }
}

}  // namespace smdr::host
