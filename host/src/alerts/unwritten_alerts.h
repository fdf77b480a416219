// Alerts the outbox could not take (the disk holding the database is full):
// sent straight through their channels from memory, each failed delivery
// tried again after the outbox's pauses, and written to the outbox as soon
// as it takes writes, the deliveries already accepted marked sent there, so
// that none is sent twice. What is still in memory when the collector stops
// is lost; the log has said for each whether a channel took it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <vector>

#include "alerts/alert_rules.h"
#include "alerts/channel.h"
#include "alerts/outbox.h"

namespace smdr::host::alerts {

class UnwrittenAlerts {
 public:
  void Add(NewAlert alert);
  bool empty() const { return alerts_.empty(); }
  // Writes to the outbox what it takes now, then sends through each channel
  // what is due of the rest. `db` may be null (no connection).
  void Flush(sqlite3* db, const AlertConfig& config, const AttemptLimit& limit);

 private:
  struct Delivery {
    std::string channel;
    bool accepted = false;
    int64_t attempts = 0;
    int64_t nextMs = 0;
  };
  struct Unwritten {
    NewAlert alert;
    int64_t createdMs = 0;
    std::vector<Delivery> deliveries;
  };
  bool Write(sqlite3* db, const Unwritten& unwritten, std::string& error) const;
  void Send(Unwritten& unwritten, const AlertConfig& config, const AttemptLimit& limit) const;

  std::vector<Unwritten> alerts_;
};

}  // namespace smdr::host::alerts
