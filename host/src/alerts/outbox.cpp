#include "alerts/outbox.h"

#include <openssl/rand.h>
#include <time.h>

#include <algorithm>

#include "dates/date_fields.h"
#include "store/statement.h"

namespace smdr::host::alerts {

std::string NewAlertUid() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    // Unique enough without the random source: the time and a counter.
    static int64_t counter = 0;
    const int64_t now = WallNowMs();
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(now >> (8 * i));
    const int64_t count = ++counter;
    for (int i = 0; i < 8; ++i) bytes[8 + i] = static_cast<unsigned char>(count >> (8 * i));
  }
  static const char kHex[] = "0123456789abcdef";
  std::string uid;
  for (const unsigned char byte : bytes) {
    uid += kHex[byte >> 4];
    uid += kHex[byte & 15];
  }
  return uid;
}

int64_t WallNowMs() {
  timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool WriteAlert(sqlite3* db, const NewAlert& alert, std::string& error) {
  Statement insert(db,
                   "INSERT INTO alerts (uid, site, rule, kind, call_id, raised_at, event_time, subject, body, json)"
                   " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  if (!insert.ok()) {
    error = "cannot prepare the outbox: " + insert.error();
    return false;
  }
  insert.Bind(alert.uid);
  insert.Bind(alert.site);
  insert.Bind(alert.rule);
  insert.Bind(alert.kind);
  insert.BindOptional(alert.callId);
  insert.Bind(UtcNowText());
  insert.Bind(alert.eventTime);
  insert.Bind(alert.text.subject);
  insert.Bind(alert.text.body);
  insert.Bind(alert.text.json);
  if (!insert.Run()) {
    error = "cannot write an alert: " + insert.error();
    return false;
  }
  const int64_t id = sqlite3_last_insert_rowid(db);
  const int64_t now = WallNowMs();
  for (const std::string& channel : alert.channels) {
    Statement delivery(db,
                       "INSERT INTO alert_deliveries (alert, channel, created_ms, next_attempt_ms)"
                       " VALUES (?1, ?2, ?3, ?3)");
    if (!delivery.ok()) {
      error = "cannot prepare the outbox: " + delivery.error();
      return false;
    }
    delivery.Bind(id);
    delivery.Bind(channel);
    delivery.Bind(now);
    if (!delivery.Run()) {
      error = "cannot write an alert's delivery: " + delivery.error();
      return false;
    }
  }
  return true;
}

bool OpenSourceState(sqlite3* db, const std::string& site, const std::string& rule, const std::string& kind,
                     const std::string& source, std::optional<int64_t>& sinceMs, std::string& error) {
  sinceMs.reset();
  // The state began its `seconds` before the alert was raised (to the second).
  Statement select(db,
                   "SELECT kind, CAST(strftime('%s', raised_at) AS INTEGER) - coalesce(json_extract(json, '$.seconds'), 0)"
                   " FROM alerts WHERE site = ?1 AND rule = ?2 AND kind IN (?3, ?3 || '_cleared')"
                   " AND json_extract(json, '$.source') = ?4 ORDER BY id DESC LIMIT 1");
  if (!select.ok()) {
    error = "cannot read the outbox: " + select.error();
    return false;
  }
  select.Bind(site);
  select.Bind(rule);
  select.Bind(kind);
  select.Bind(source);
  const Statement::Step step = select.Next();
  if (step == Statement::Step::kDone) return true;
  if (step != Statement::Step::kRow) {
    error = "cannot read the outbox: " + select.error();
    return false;
  }
  if (select.Text(0) == kind) sinceMs = select.Int(1) * 1000;
  return true;
}

bool LoadDueDeliveries(sqlite3* db, int64_t nowMs, int limit, std::vector<DueDelivery>& due, std::string& error) {
  due.clear();
  Statement select(db,
                   "SELECT d.alert, d.channel, d.attempts, d.created_ms, a.uid, a.subject, a.body, a.json"
                   " FROM alert_deliveries d JOIN alerts a ON a.id = d.alert"
                   " WHERE d.state = 'pending' AND d.next_attempt_ms <= ?1"
                   " ORDER BY d.next_attempt_ms, d.alert LIMIT ?2");
  if (!select.ok()) {
    error = "cannot read the outbox: " + select.error();
    return false;
  }
  select.Bind(nowMs);
  select.Bind(limit);
  Statement::Step step = Statement::Step::kRow;
  while ((step = select.Next()) == Statement::Step::kRow) {
    DueDelivery delivery;
    delivery.alert = select.Int(0);
    delivery.channel = std::string(select.Text(1));
    delivery.attempts = select.Int(2);
    delivery.createdMs = select.Int(3);
    delivery.uid = std::string(select.Text(4));
    delivery.text = {std::string(select.Text(5)), std::string(select.Text(6)), std::string(select.Text(7))};
    due.push_back(std::move(delivery));
  }
  if (step == Statement::Step::kDone) return true;
  error = "cannot read the outbox: " + select.error();
  return false;
}

std::optional<int64_t> NextDueMs(sqlite3* db) {
  Statement select(db, "SELECT min(next_attempt_ms) FROM alert_deliveries WHERE state = 'pending'");
  if (!select.ok() || select.Next() != Statement::Step::kRow) return std::nullopt;
  return select.OptionalInt(0);
}

bool MarkSent(sqlite3* db, const DueDelivery& delivery, std::string& error) {
  Statement update(db,
                   "UPDATE alert_deliveries SET state = 'sent', attempts = attempts + 1, sent_at = ?3,"
                   " last_error = NULL WHERE alert = ?1 AND channel = ?2");
  if (!update.ok()) {
    error = "cannot mark a delivery sent: " + update.error();
    return false;
  }
  update.Bind(delivery.alert);
  update.Bind(delivery.channel);
  update.Bind(UtcNowText());
  if (update.Run()) return true;
  error = "cannot mark a delivery sent: " + update.error();
  return false;
}

bool MarkAttemptFailed(sqlite3* db, const DueDelivery& delivery, const std::string& why, bool failed,
                       int64_t nextMs, std::string& error) {
  Statement update(db,
                   "UPDATE alert_deliveries SET state = ?3, attempts = attempts + 1, last_error = ?4,"
                   " next_attempt_ms = ?5 WHERE alert = ?1 AND channel = ?2");
  if (!update.ok()) {
    error = "cannot note a failed delivery: " + update.error();
    return false;
  }
  update.Bind(delivery.alert);
  update.Bind(delivery.channel);
  update.Bind(failed ? "failed" : "pending");
  update.Bind(why);
  update.Bind(nextMs);
  if (update.Run()) return true;
  error = "cannot note a failed delivery: " + update.error();
  return false;
}

bool PostponeChannel(sqlite3* db, const std::string& channel, int64_t untilMs, std::string& error) {
  Statement update(db,
                   "UPDATE alert_deliveries SET next_attempt_ms = ?2"
                   " WHERE state = 'pending' AND channel = ?1 AND next_attempt_ms < ?2");
  if (!update.ok()) {
    error = "cannot postpone deliveries: " + update.error();
    return false;
  }
  update.Bind(channel);
  update.Bind(untilMs);
  if (update.Run()) return true;
  error = "cannot postpone deliveries: " + update.error();
  return false;
}

int64_t RetryPauseMs(int64_t attempts) {
  const int64_t kLongest = 5 * 60 * 1000;
  if (attempts <= 1) return 1000;
  if (attempts > 20) return kLongest;
  return std::min(kLongest, int64_t{1000} << (attempts - 1));
}

}  // namespace smdr::host::alerts
