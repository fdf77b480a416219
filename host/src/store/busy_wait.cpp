#include "store/busy_wait.h"

#include <time.h>

#include <cstdint>

namespace smdr::host {

// Long enough for a waiter trying every millisecond to be scheduled and take
// the lock, short beside the second a long writer's transaction may last.
inline constexpr long kTurnNs = 5 * 1000 * 1000;

// `timeout` is the limit in milliseconds, carried in the pointer itself; one
// try per millisecond slept, so `tries` counts the milliseconds waited.
static int TryAgain(void* timeout, int tries) {
  if (tries >= static_cast<int>(reinterpret_cast<intptr_t>(timeout))) return 0;
  const timespec pause = {0, 1000 * 1000};
  nanosleep(&pause, nullptr);
  return 1;
}

void WaitWhileBusy(sqlite3* db, int timeoutMs) {
  if (timeoutMs <= 0) {
    sqlite3_busy_handler(db, nullptr, nullptr);
    return;
  }
  sqlite3_busy_handler(db, TryAgain, reinterpret_cast<void*>(static_cast<intptr_t>(timeoutMs)));
}

void LetOthersWrite() {
  const timespec pause = {0, kTurnNs};
  nanosleep(&pause, nullptr);
}

}  // namespace smdr::host
