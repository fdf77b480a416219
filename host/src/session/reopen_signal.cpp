#include "session/reopen_signal.h"

#include <signal.h>

#include <atomic>

namespace smdr::host {

static std::atomic<unsigned> reopenRequests{0};

static void OnReopenSignal(int) { reopenRequests.fetch_add(1); }

void InstallReopenSignal() {
  struct sigaction action = {};
  action.sa_handler = OnReopenSignal;
  // Restarted, as for the stop signals: a write or a read under way goes
  // on; blocking waits retry a poll the signal cut short.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGHUP, &action, nullptr);
}

unsigned ReopenRequests() { return reopenRequests.load(); }

}  // namespace smdr::host
