// A report sent to a channel (--send of report, calls and rejected) goes
// through the outbox like an alert: queued in a transaction of its own,
// tried at once, and retried with the alerts' pauses until its lifetime
// ends, by whichever run delivers from that database next.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "alerts/alert_rules.h"
#include "alerts/outbox.h"

namespace smdr::host::alerts {

struct QueuedReport {
  int64_t alert = 0;
  std::string uid;
  std::string channel;
};

// Writes `report` (its one channel in `channels`) to the outbox and commits.
bool QueueReport(sqlite3* db, const NewAlert& report, QueuedReport& queued, std::string& error);

// Tries the report's delivery now; with `wait`, again at each retry until
// it is sent or given up. `state` is where it stands at the end. False with
// `error` when the outbox could not be read, or when the channel accepted
// the report but its mark could not be written (`state` says sent).
bool DeliverReport(const AlertConfig& config, sqlite3* db, const QueuedReport& queued, bool wait,
                   DeliveryState& state, std::string& error);

}  // namespace smdr::host::alerts
