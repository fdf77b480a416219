#include "alerts/outbox.h"

#include <openssl/rand.h>
#include <time.h>

#include <algorithm>

#include "dates/date_fields.h"

namespace smdr::host::alerts {

namespace {

// A statement prepared for one use, finalised on every path.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) statement_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return statement_ != nullptr; }
  sqlite3_stmt* get() const { return statement_; }
  void Text(int index, std::string_view text) {
    sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void Number(int index, int64_t value) { sqlite3_bind_int64(statement_, index, value); }
  bool Done() { return sqlite3_step(statement_) == SQLITE_DONE; }
  std::string Column(int index) const {
    const unsigned char* text = sqlite3_column_text(statement_, index);
    return text == nullptr ? "" : reinterpret_cast<const char*>(text);
  }
  std::optional<std::string> OptionalColumn(int index) const {
    if (sqlite3_column_type(statement_, index) == SQLITE_NULL) return std::nullopt;
    return Column(index);
  }
  std::string Error() const { return sqlite3_errmsg(db_); }

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

}  // namespace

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
    error = "cannot prepare the outbox: " + insert.Error();
    return false;
  }
  insert.Text(1, alert.uid);
  insert.Text(2, alert.site);
  insert.Text(3, alert.rule);
  insert.Text(4, alert.kind);
  if (alert.callId) insert.Number(5, *alert.callId);
  insert.Text(6, UtcNowText());
  insert.Text(7, alert.eventTime);
  insert.Text(8, alert.text.subject);
  insert.Text(9, alert.text.body);
  insert.Text(10, alert.text.json);
  if (!insert.Done()) {
    error = "cannot write an alert: " + insert.Error();
    return false;
  }
  const int64_t id = sqlite3_last_insert_rowid(db);
  const int64_t now = WallNowMs();
  for (const std::string& channel : alert.channels) {
    Statement delivery(db,
                       "INSERT INTO alert_deliveries (alert, channel, created_ms, next_attempt_ms)"
                       " VALUES (?1, ?2, ?3, ?3)");
    if (!delivery.ok()) {
      error = "cannot prepare the outbox: " + delivery.Error();
      return false;
    }
    delivery.Number(1, id);
    delivery.Text(2, channel);
    delivery.Number(3, now);
    if (!delivery.Done()) {
      error = "cannot write an alert's delivery: " + delivery.Error();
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
    error = "cannot read the outbox: " + select.Error();
    return false;
  }
  select.Text(1, site);
  select.Text(2, rule);
  select.Text(3, kind);
  select.Text(4, source);
  const int rc = sqlite3_step(select.get());
  if (rc == SQLITE_DONE) return true;
  if (rc != SQLITE_ROW) {
    error = "cannot read the outbox: " + select.Error();
    return false;
  }
  if (select.Column(0) == kind) sinceMs = sqlite3_column_int64(select.get(), 1) * 1000;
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
    error = "cannot read the outbox: " + select.Error();
    return false;
  }
  select.Number(1, nowMs);
  select.Number(2, limit);
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
    DueDelivery delivery;
    delivery.alert = sqlite3_column_int64(select.get(), 0);
    delivery.channel = select.Column(1);
    delivery.attempts = sqlite3_column_int64(select.get(), 2);
    delivery.createdMs = sqlite3_column_int64(select.get(), 3);
    delivery.uid = select.Column(4);
    delivery.text = {select.Column(5), select.Column(6), select.Column(7)};
    due.push_back(std::move(delivery));
  }
  if (rc == SQLITE_DONE) return true;
  error = "cannot read the outbox: " + select.Error();
  return false;
}

std::optional<int64_t> NextDueMs(sqlite3* db) {
  Statement select(db, "SELECT min(next_attempt_ms) FROM alert_deliveries WHERE state = 'pending'");
  if (!select.ok() || sqlite3_step(select.get()) != SQLITE_ROW) return std::nullopt;
  if (sqlite3_column_type(select.get(), 0) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(select.get(), 0);
}

bool MarkSent(sqlite3* db, const DueDelivery& delivery, std::string& error) {
  Statement update(db,
                   "UPDATE alert_deliveries SET state = 'sent', attempts = attempts + 1, sent_at = ?3,"
                   " last_error = NULL WHERE alert = ?1 AND channel = ?2");
  if (!update.ok()) {
    error = "cannot mark a delivery sent: " + update.Error();
    return false;
  }
  update.Number(1, delivery.alert);
  update.Text(2, delivery.channel);
  update.Text(3, UtcNowText());
  if (update.Done()) return true;
  error = "cannot mark a delivery sent: " + update.Error();
  return false;
}

bool MarkAttemptFailed(sqlite3* db, const DueDelivery& delivery, const std::string& why, bool failed,
                       int64_t nextMs, std::string& error) {
  Statement update(db,
                   "UPDATE alert_deliveries SET state = ?3, attempts = attempts + 1, last_error = ?4,"
                   " next_attempt_ms = ?5 WHERE alert = ?1 AND channel = ?2");
  if (!update.ok()) {
    error = "cannot note a failed delivery: " + update.Error();
    return false;
  }
  update.Number(1, delivery.alert);
  update.Text(2, delivery.channel);
  update.Text(3, failed ? "failed" : "pending");
  update.Text(4, why);
  update.Number(5, nextMs);
  if (update.Done()) return true;
  error = "cannot note a failed delivery: " + update.Error();
  return false;
}

bool PostponeChannel(sqlite3* db, const std::string& channel, int64_t untilMs, std::string& error) {
  Statement update(db,
                   "UPDATE alert_deliveries SET next_attempt_ms = ?2"
                   " WHERE state = 'pending' AND channel = ?1 AND next_attempt_ms < ?2");
  if (!update.ok()) {
    error = "cannot postpone deliveries: " + update.Error();
    return false;
  }
  update.Text(1, channel);
  update.Number(2, untilMs);
  if (update.Done()) return true;
  error = "cannot postpone deliveries: " + update.Error();
  return false;
}

int64_t RetryPauseMs(int64_t attempts) {
  const int64_t kLongest = 5 * 60 * 1000;
  if (attempts <= 1) return 1000;
  if (attempts > 20) return kLongest;
  return std::min(kLongest, int64_t{1000} << (attempts - 1));
}

bool ForEachDelivery(sqlite3* db, const DeliveryFilter& filter, const std::function<bool(const DeliveryRow&)>& each,
                     std::string& error) {
  Statement select(db,
                   "SELECT a.uid, a.site, a.rule, a.kind, a.event_time, a.raised_at, a.subject, d.channel, d.state,"
                   " d.attempts, d.last_error, d.sent_at"
                   " FROM alerts a JOIN alert_deliveries d ON d.alert = a.id"
                   " WHERE (?1 = '' OR a.event_time >= ?1) AND (?2 = '' OR a.event_time <= ?2)"
                   " AND (?3 = '' OR d.state = ?3)"
                   " ORDER BY a.event_time, a.id, d.channel");
  if (!select.ok()) {
    error = "cannot read the outbox: " + select.Error();
    return false;
  }
  select.Text(1, filter.sinceEvent);
  select.Text(2, filter.untilEvent);
  select.Text(3, filter.state);
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
    DeliveryRow row;
    row.uid = select.Column(0);
    row.site = select.Column(1);
    row.rule = select.Column(2);
    row.kind = select.Column(3);
    row.eventTime = select.Column(4);
    row.raisedAt = select.Column(5);
    row.subject = select.Column(6);
    row.channel = select.Column(7);
    row.state = select.Column(8);
    row.attempts = sqlite3_column_int64(select.get(), 9);
    row.lastError = select.OptionalColumn(10);
    row.sentAt = select.OptionalColumn(11);
    if (!each(row)) return true;
  }
  if (rc == SQLITE_DONE) return true;
  error = "cannot read the outbox: " + select.Error();
  return false;
}

}  // namespace smdr::host::alerts
