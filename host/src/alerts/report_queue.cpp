#include "alerts/report_queue.h"

#include <time.h>

#include <algorithm>

#include "alerts/delivery_pass.h"

namespace smdr::host::alerts {

// While it waits, a report looks this often whether another run has
// delivered it meanwhile.
inline constexpr int64_t kLookAgainMs = 1000;
// How often an accepted report's mark is tried before the command ends.
inline constexpr int kMarkTries = 3;

bool QueueReport(sqlite3* db, const NewAlert& report, QueuedReport& queued, std::string& error) {
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    error = std::string("cannot queue the output: ") + sqlite3_errmsg(db);
    return false;
  }
  std::vector<std::string> lost;
  if (!WriteAlert(db, report, lost, error) || sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    if (error.empty()) error = std::string("cannot queue the output: ") + sqlite3_errmsg(db);
    if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }
  queued.alert = AlertIdOf(db, report.uid);
  queued.uid = report.uid;
  queued.channel = report.channels.front();
  if (queued.alert != 0) return true;
  error = "the queued output is not in the outbox";
  return false;
}

static void Pause(int64_t ms) {
  const timespec pause = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
  nanosleep(&pause, nullptr);
}

bool DeliverReport(const AlertConfig& config, sqlite3* db, const QueuedReport& queued, bool wait,
                   DeliveryState& state, std::string& error) {
  DeliveryPass pass(config, db, nullptr);
  for (;;) {
    pass.DeliverOne(queued.alert, queued.channel);
    // Accepted: never sent again, the mark written as soon as the database
    // takes it (each try waits out the busy timeout).
    for (int tries = 0; pass.unsettled() > 0 && tries < kMarkTries; ++tries) pass.SettleAccepted();
    if (pass.unsettled() > 0) {
      state.state = "sent";
      error = "the channel accepted it, but it could not be marked sent (the database stayed locked), so a "
              "later delivery may send it again";
      return false;
    }
    if (!ReadDeliveryState(db, queued.alert, queued.channel, state, error)) return false;
    if (!wait || state.state != "pending") return true;
    Pause(std::clamp<int64_t>(state.nextAttemptMs - WallNowMs(), 0, kLookAgainMs));
  }
}

}  // namespace smdr::host::alerts
