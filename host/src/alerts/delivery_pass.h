// Sending what the outbox holds: each delivery due to a channel of this
// run's alerts file is taken first (so that no other run delivering from
// the same database sends it meanwhile), then sent, then marked. A delivery
// its channel accepted is never sent again because its mark could not be
// written (a database locked past the busy timeout): the acceptance is kept
// here and the mark written again before anything else. Used by the
// collector's delivery thread, `smdr-host alerts deliver` and --send.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "alerts/alert_rules.h"
#include "alerts/channel.h"
#include "alerts/outbox.h"

namespace smdr::host::alerts {

class DeliveryPass {
 public:
  // `db` stays open while the pass is used; `endByMs` (may be null) cuts
  // every attempt short at that wall clock time, as a stopping collector's.
  DeliveryPass(const AlertConfig& config, sqlite3* db, const std::atomic<int64_t>* endByMs);

  enum class Outcome {
    kDelivered,  // the channel accepted it (marked sent, or the mark kept to write again)
    kRefused,    // another attempt follows
    kGivenUp,    // its lifetime ends before another attempt
    kNotTaken,   // not due, or another run took it, or the database refused
  };
  struct Tally {
    int delivered = 0;
    int refused = 0;
    int givenUp = 0;
    int attempted() const { return delivered + refused + givenUp; }
  };

  // Every delivery due, until `deadlineMs` or until `stopNow` says so.
  // False when the outbox could not be read.
  bool DeliverDue(int64_t deadlineMs, const std::function<bool()>& stopNow, Tally& tally);
  // The delivery of `alert` to `channel`, when it is due.
  Outcome DeliverOne(int64_t alert, const std::string& channel);
  // Writes the marks of the accepted deliveries that could not be marked;
  // true when none is left.
  bool SettleAccepted();
  size_t unsettled() const { return accepted_.size(); }
  // When the next delivery to a channel of the file is due.
  std::optional<int64_t> NextDueMs() const;
  // Told of each attempt (the channel, whether it accepted).
  void OnAttempt(std::function<void(const std::string& channel, bool sent)> onAttempt) {
    onAttempt_ = std::move(onAttempt);
  }

 private:
  // `nextMs`: when a refused delivery is tried again.
  Outcome Attempt(const DueDelivery& delivery, int64_t& nextMs);
  bool IsAccepted(const DueDelivery& delivery) const;
  void GiveUpUnnamed();
  void LogOnce(const std::string& error);

  const AlertConfig& config_;
  sqlite3* db_;
  AttemptLimit limit_;
  std::vector<std::string> channels_;
  std::vector<DueDelivery> accepted_;  // confirmed by their channel, not marked sent yet
  std::string lastError_;
  int64_t unnamedCheckedMs_ = 0;
  std::function<void(const std::string& channel, bool sent)> onAttempt_;
};

}  // namespace smdr::host::alerts
