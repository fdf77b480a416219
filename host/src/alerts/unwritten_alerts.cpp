/*
 * Holds alerts in memory while the database cannot take them, and keeps the state of each
 * channel's delivery beside them. Each Flush first tries to move an alert to the outbox and sends
 * it directly only if that fails. What Send records about acceptance, attempts and the next try is
 * what Write later copies into the delivery rows, so the outbox carries on from there.
 */
#include "alerts/unwritten_alerts.h"

#include "dates/date_fields.h"
#include "session/log_sink.h"
#include "store/statement.h"

namespace smdr::host::alerts {

// The alert is moved first, so the channels are read from the stored copy. Each delivery is due
// from its creation time, which means the next Flush may try it at once.
void UnwrittenAlerts::Add(NewAlert alert) {
  Unwritten unwritten{std::move(alert), WallNowMs(), {}};
  for (const std::string& channel : unwritten.alert.channels) {
    unwritten.deliveries.push_back({channel, false, 0, unwritten.createdMs});
  }
  alerts_.push_back(std::move(unwritten));
}

// The alert with its deliveries, those a channel accepted already as sent,
// in one transaction.
bool UnwrittenAlerts::Write(sqlite3* db, const Unwritten& unwritten, std::string& error) const {
  // Takes the write lock at the start, so a locked database fails here, before any row is written.
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    error = std::string("cannot write an alert: ") + sqlite3_errmsg(db);
    return false;
  }
  std::vector<std::string> lost;
  bool written = WriteAlert(db, unwritten.alert, lost, error);
  for (const std::string& why : lost) Log().Host(LogLevel::kError, "alerts: " + unwritten.alert.uid + ": " + why);
  for (const Delivery& delivery : unwritten.deliveries) {
    if (!written) break;
    Statement update(db,
                     "UPDATE alert_deliveries SET state = ?3, attempts = ?4, next_attempt_ms = ?5, sent_at = ?6"
                     " WHERE alert = (SELECT id FROM alerts WHERE uid = ?1) AND channel = ?2");
    // The values follow the order ?1 to ?6, with sent_at last: a time for an accepted delivery,
    // null for one still pending.
    update.Bind(unwritten.alert.uid).Bind(delivery.channel).Bind(delivery.accepted ? "sent" : "pending");
    update.Bind(delivery.attempts).Bind(delivery.nextMs);
    if (delivery.accepted) {
      update.Bind(UtcNowText());
    } else {
      update.BindNull();
    }
    written = update.Run();
    if (!written) error = "cannot write an alert's delivery: " + update.error();
  }
  if (written && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  // Read before the ROLLBACK, which would replace the connection's message. If an earlier step
  // failed, its own error text is kept.
  if (written) error = std::string("cannot write an alert: ") + sqlite3_errmsg(db);
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return false;
}

void UnwrittenAlerts::Send(Unwritten& unwritten, const AlertConfig& config, const AttemptLimit& limit) const {
  const NewAlert& alert = unwritten.alert;
  for (Delivery& delivery : unwritten.deliveries) {
    if (delivery.accepted || WallNowMs() < delivery.nextMs || PastTheEnd(limit)) continue;
    const Channel* channel = config.FindChannel(delivery.channel);
    // A channel that is no longer configured is passed over, and its delivery stays unaccepted.
    if (channel == nullptr) continue;
    const OutgoingMessage message{alert.uid, alert.text.subject, alert.text.body, alert.text.json, "", ""};
    const SendResult result = alerts::Send(*channel, message, limit);
    ++delivery.attempts;
    if (result.accepted) {
      delivery.accepted = true;
      Log().Host(LogLevel::kDetail, "alert " + alert.uid + " delivered to " + delivery.channel +
                                        " straight from memory (the outbox takes it later)");
      continue;
    }
    // The pause is counted from the end of the attempt, and its length depends on the attempts
    // made, this one included.
    delivery.nextMs = WallNowMs() + RetryPauseMs(delivery.attempts);
    // Only the first failure is logged as a warning; repeats go to the detail level so that a long
    // outage does not fill the log.
    Log().Host(delivery.attempts == 1 ? LogLevel::kWarning : LogLevel::kDetail,
               "alert " + alert.uid + " not delivered to " + delivery.channel + " (attempt " +
                   std::to_string(delivery.attempts) + "): " + result.error);
  }
}

void UnwrittenAlerts::Flush(sqlite3* db, const AlertConfig& config, const AttemptLimit& limit) {
  std::string error;
  // An alert written to the outbox is erased and not sent from here in the same pass, which leaves
  // its open deliveries to the outbox. erase() returns the next element, so the loop advances
  // itself only for alerts it keeps.
  for (auto unwritten = alerts_.begin(); unwritten != alerts_.end();) {
    if (db != nullptr && Write(db, *unwritten, error)) {
      unwritten = alerts_.erase(unwritten);
      continue;
    }
    Send(*unwritten, config, limit);
    ++unwritten;
  }
}

}  // namespace smdr::host::alerts
