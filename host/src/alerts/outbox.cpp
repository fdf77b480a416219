/*
 * Keeps alerts and their deliveries in SQLite and moves each delivery from pending to sent or
 * failed. WriteAlert inserts the rows; the Load functions read those due, ClaimDelivery reserves
 * one by pushing its next attempt time ahead, and MarkSent or MarkAttemptFailed records the
 * result. That time column is both the retry schedule and the lock between runs sharing the
 * database, so there is no separate lock to clean up. Functions that fill an `error` return false
 * on a database failure, while "nothing found" or "not claimed" is mostly a true result with an
 * empty output.
 */
#include "alerts/outbox.h"

#include <openssl/rand.h>
#include <time.h>

#include <algorithm>

#include "dates/date_fields.h"
#include "store/statement.h"

namespace smdr::host::alerts {

// Keeps NULL apart from empty text. DeliveryOfRow folds the two together, ReadDeliveryState passes
// the difference on.
static std::optional<std::string> OptionalString(const Statement& statement, int column) {
  if (auto text = statement.OptionalText(column)) return std::string(*text);
  return std::nullopt;
}

std::string NewAlertUid() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    // Unique enough without the random source: the time and a counter.
    static int64_t counter = 0;
    const int64_t now = WallNowMs();
    // Eight bytes of time, then eight of the counter, low byte first; the counter separates ids
    // made in the same millisecond.
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(now >> (8 * i));
    const int64_t count = ++counter;
    for (int i = 0; i < 8; ++i) bytes[8 + i] = static_cast<unsigned char>(count >> (8 * i));
  }
  static const char kHex[] = "0123456789abcdef";
  std::string uid;
  // High half first: the byte 0xa7 becomes "a7", so 16 bytes give 32 digits.
  for (const unsigned char byte : bytes) {
    uid += kHex[byte >> 4];
    uid += kHex[byte & 15];
  }
  return uid;
}

// Seconds and nanoseconds become one number: 12 s and 345678901 ns give 12345.
int64_t WallNowMs() {
  timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Only success is reported; a caller that wants the reason reads sqlite3_errmsg before running
// anything else on the connection.
static bool Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Takes back what a savepoint covered, when the transaction is still there.
static void TakeBack(sqlite3* db, const char* name) {
  // Autocommit being on means that SQLite has already ended the transaction, and its savepoints
  // with it.
  if (sqlite3_get_autocommit(db) != 0) return;
  // ROLLBACK TO undoes the changes but leaves the savepoint open. Without the RELEASE it would
  // stay on the stack and, when it is the outermost, keep the transaction open.
  Exec(db, (std::string("ROLLBACK TO ") + name).c_str());
  Exec(db, (std::string("RELEASE ") + name).c_str());
}

// ?3 fills both the creation time and the next attempt, which makes the delivery due at once.
static bool WriteDelivery(sqlite3* db, int64_t alert, const std::string& channel, int64_t nowMs, int64_t expiresMs,
                          const std::string& recipient, std::string& error) {
  Statement delivery(db,
                     "INSERT INTO alert_deliveries (alert, channel, created_ms, next_attempt_ms, expires_ms, recipient)"
                     " VALUES (?1, ?2, ?3, ?3, ?4, ?5)");
  if (!delivery.ok()) {
    error = "cannot prepare the outbox: " + delivery.error();
    return false;
  }
  delivery.Bind(alert).Bind(channel).Bind(nowMs).Bind(expiresMs).BindTextOrNull(recipient);
  if (delivery.Run()) return true;
  error = "cannot write an alert's delivery to " + channel + ": " + delivery.error();
  return false;
}

static bool WriteAlertRow(sqlite3* db, const NewAlert& alert, int64_t& id, std::string& error) {
  Statement insert(db,
                   "INSERT INTO alerts (uid, site, rule, kind, call_id, raised_at, event_time, subject, body, json,"
                   " attachment_name, attachment) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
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
  // The name decides: without one both columns are NULL, whatever the attachment holds.
  if (alert.attachmentName.empty()) {
    insert.BindNull().BindNull();
  } else {
    insert.Bind(alert.attachmentName).Bind(alert.attachment);
  }
  if (!insert.Run()) {
    error = "cannot write an alert: " + insert.error();
    return false;
  }
  // Read before the deliveries are inserted, since each insert on this connection can replace the
  // value.
  id = sqlite3_last_insert_rowid(db);
  return true;
}

// Nests one savepoint per delivery inside one for the alert. With three channels of which the
// second fails, `lost` gains one entry, two deliveries stay and the result is true. `lost` is
// appended to, never cleared here.
bool WriteAlert(sqlite3* db, const NewAlert& alert, std::vector<std::string>& lost, std::string& error) {
  // Outside a transaction a SAVEPOINT starts one and its RELEASE commits, so the same code serves
  // callers with and without their own.
  if (!Exec(db, "SAVEPOINT alert")) {
    error = std::string("cannot start writing an alert: ") + sqlite3_errmsg(db);
    return false;
  }
  int64_t id = 0;
  if (!WriteAlertRow(db, alert, id, error)) {
    TakeBack(db, "alert");
    return false;
  }
  const int64_t now = WallNowMs();
  size_t written = 0;
  for (const std::string& channel : alert.channels) {
    std::string why;
    // A delivery counts only when all three steps succeed. The first failure skips the rest and
    // falls through to the take-back.
    if (Exec(db, "SAVEPOINT alert_delivery") && WriteDelivery(db, id, channel, now, now + alert.lifetimeMs, alert.recipient, why) &&
        Exec(db, "RELEASE alert_delivery")) {
      ++written;
      continue;
    }
    // `why` is still empty when the SAVEPOINT or RELEASE failed rather than the insert. The
    // message must be read before TakeBack runs statements that replace it.
    if (why.empty()) why = std::string("cannot write an alert's delivery to ") + channel + ": " + sqlite3_errmsg(db);
    TakeBack(db, "alert_delivery");
    lost.push_back(why);
    if (sqlite3_get_autocommit(db) != 0) break;  // the whole transaction is gone
  }
  // An alert without channels passes here with 0 of 0 and is kept with no delivery. A partial
  // success counts only while the transaction still exists.
  if (written == alert.channels.size() || (written > 0 && sqlite3_get_autocommit(db) == 0)) {
    // As the outermost savepoint this is the commit and can fail, for instance on a lock; control
    // then goes on to the take-back below.
    if (Exec(db, "RELEASE alert")) return true;
  }
  error = lost.empty() ? std::string("cannot write an alert: ") + sqlite3_errmsg(db) : lost.back();
  TakeBack(db, "alert");
  return false;
}

// Looks at the newest row that is either the alert or its "_cleared" counterpart. No row at all is
// a true result with `sinceMs` empty.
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
  // A newest row of the cleared kind leaves `sinceMs` empty. Otherwise, an alert raised at second
  // 1000 with `seconds` 60 gives 940000 ms.
  if (select.Text(0) == kind) sinceMs = select.Int(1) * 1000;
  return true;
}

// DeliveryOfRow reads these columns by position, 0 to 11: a change of order or number here needs
// the same change there.
static const char kDeliveryColumns[] =
    "SELECT d.alert, d.channel, d.attempts, d.expires_ms, a.uid, a.kind, a.subject, a.body, a.json,"
    " a.attachment_name, a.attachment, d.recipient FROM alert_deliveries d JOIN alerts a ON a.id = d.alert";

static DueDelivery DeliveryOfRow(const Statement& select) {
  DueDelivery delivery;
  delivery.alert = select.Int(0);
  delivery.channel = std::string(select.Text(1));
  delivery.attempts = select.Int(2);
  delivery.expiresMs = select.Int(3);
  delivery.uid = std::string(select.Text(4));
  delivery.kind = std::string(select.Text(5));
  delivery.text = {std::string(select.Text(6)), std::string(select.Text(7)), std::string(select.Text(8))};
  delivery.attachmentName = OptionalString(select, 9).value_or("");
  delivery.attachment = OptionalString(select, 10).value_or("");
  delivery.recipient = OptionalString(select, 11).value_or("");
  return delivery;
}

// Channel names are letters, digits, dots, dashes and underscores: a JSON
// array of them needs no escaping.
static std::string JsonNames(const std::vector<std::string>& names) {
  // Names a and b give ["a","b"]. No names give [], which matches nothing under IN and everything
  // under NOT IN.
  std::string json = "[";
  for (const std::string& name : names) json += (json.size() > 1 ? ",\"" : "\"") + name + "\"";
  return json + "]";
}

// json_each turns the one bound array into rows, so the statement is the same for any number of
// channels.
bool LoadDueDeliveries(sqlite3* db, int64_t nowMs, int limit, const std::vector<std::string>& channels,
                       std::vector<DueDelivery>& due, std::string& error) {
  due.clear();
  Statement select(db, std::string(kDeliveryColumns) +
                           " WHERE d.state = 'pending' AND d.next_attempt_ms <= ?1"
                           " AND d.channel IN (SELECT value FROM json_each(?3))"
                           " ORDER BY d.next_attempt_ms, d.alert LIMIT ?2");
  if (!select.ok()) {
    error = "cannot read the outbox: " + select.error();
    return false;
  }
  // Bound by parameter number, not by place in the text: ?3, the names, comes before ?2, the
  // limit, in the SQL.
  select.Bind(nowMs);
  select.Bind(limit);
  select.Bind(JsonNames(channels));
  Statement::Step step = Statement::Step::kRow;
  while ((step = select.Next()) == Statement::Step::kRow) due.push_back(DeliveryOfRow(select));
  // The loop ends on the last row or on an error, and only the step tells which. After an error
  // `due` may hold part of the rows.
  if (step == Statement::Step::kDone) return true;
  error = "cannot read the outbox: " + select.error();
  return false;
}

bool LoadDueDelivery(sqlite3* db, int64_t alert, const std::string& channel, int64_t nowMs,
                     std::optional<DueDelivery>& due, std::string& error) {
  due.reset();
  Statement select(db, std::string(kDeliveryColumns) +
                           " WHERE d.alert = ?1 AND d.channel = ?2 AND d.state = 'pending' AND d.next_attempt_ms <= ?3");
  if (!select.ok()) {
    error = "cannot read the outbox: " + select.error();
    return false;
  }
  select.Bind(alert).Bind(channel).Bind(nowMs);
  const Statement::Step step = select.Next();
  if (step == Statement::Step::kRow) due = DeliveryOfRow(select);
  // No row is a success with `due` empty: the delivery is absent, no longer pending or not due
  // yet.
  if (step != Statement::Step::kFailed) return true;
  error = "cannot read the outbox: " + select.error();
  return false;
}

std::optional<int64_t> NextDueMs(sqlite3* db, const std::vector<std::string>& channels) {
  Statement select(db,
                   "SELECT min(next_attempt_ms) FROM alert_deliveries WHERE state = 'pending'"
                   " AND channel IN (SELECT value FROM json_each(?1))");
  if (!select.ok()) return std::nullopt;
  select.Bind(JsonNames(channels));
  if (select.Next() != Statement::Step::kRow) return std::nullopt;
  // min() over no rows still returns one row, holding NULL, which becomes the empty result. A
  // failed read is empty as well.
  return select.OptionalInt(0);
}

// Test and change are one UPDATE, so two runs cannot both pass. For a row due at 1000, run A at
// 1500 sets 61500; run B at 1600 then finds 61500 <= 1600 false and changes nothing. `untilMs`
// must therefore lie after `nowMs`.
bool ClaimDelivery(sqlite3* db, const DueDelivery& delivery, int64_t nowMs, int64_t untilMs, bool& claimed,
                   std::string& error) {
  claimed = false;
  Statement update(db,
                   "UPDATE alert_deliveries SET next_attempt_ms = ?4 WHERE alert = ?1 AND channel = ?2"
                   " AND state = 'pending' AND next_attempt_ms <= ?3");
  if (!update.ok()) {
    error = "cannot take a delivery: " + update.error();
    return false;
  }
  update.Bind(delivery.alert).Bind(delivery.channel).Bind(nowMs).Bind(untilMs);
  if (!update.Run()) {
    error = "cannot take a delivery: " + update.error();
    return false;
  }
  // Counts the rows of this connection's latest change, so it is read before any other statement
  // runs. Zero means that the row was no longer pending or due.
  claimed = sqlite3_changes(db) == 1;
  return true;
}

// The test for 'pending' makes a repeated mark harmless: the second matches no row, does not count
// the attempt again and still returns true.
bool MarkSent(sqlite3* db, const DueDelivery& delivery, std::string& error) {
  Statement update(db,
                   "UPDATE alert_deliveries SET state = 'sent', attempts = attempts + 1, sent_at = ?3,"
                   " last_error = NULL WHERE alert = ?1 AND channel = ?2 AND state = 'pending'");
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
  // A failed row keeps `nextMs` too, but the queries for due rows pass it over by its state.
  update.Bind(failed ? "failed" : "pending");
  update.Bind(why);
  update.Bind(nextMs);
  if (update.Run()) return true;
  error = "cannot note a failed delivery: " + update.error();
  return false;
}

// Times only move later. With `untilMs` 5000, a delivery due at 3000 moves to 5000, while one at
// 9000 keeps its own longer pause or claim.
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

bool GiveUpUnnamed(sqlite3* db, int64_t nowMs, const std::vector<std::string>& channels,
                   std::vector<ExpiredDelivery>& expired, std::string& error) {
  expired.clear();
  // Read first: most passes find none, and a read takes no write lock.
  Statement select(db,
                   "SELECT a.uid, a.subject, d.channel, d.alert FROM alert_deliveries d JOIN alerts a ON a.id = d.alert"
                   " WHERE d.state = 'pending' AND d.expires_ms < ?1"
                   " AND d.channel NOT IN (SELECT value FROM json_each(?2))");
  if (!select.ok()) {
    error = "cannot read the outbox: " + select.error();
    return false;
  }
  select.Bind(nowMs).Bind(JsonNames(channels));
  // Runs parallel to `expired`: entry i of both is the same delivery. The updates wait until the
  // read has reached its end.
  std::vector<std::pair<int64_t, std::string>> keys;
  Statement::Step step = Statement::Step::kRow;
  while ((step = select.Next()) == Statement::Step::kRow) {
    expired.push_back({std::string(select.Text(0)), std::string(select.Text(1)), std::string(select.Text(2))});
    keys.emplace_back(select.Int(3), std::string(select.Text(2)));
  }
  if (step != Statement::Step::kDone) {
    error = "cannot read the outbox: " + select.error();
    return false;
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    Statement update(db,
                     "UPDATE alert_deliveries SET state = 'failed', last_error = ?3"
                     " WHERE alert = ?1 AND channel = ?2 AND state = 'pending'");
    update.Bind(keys[i].first).Bind(keys[i].second);
    update.Bind("its lifetime ended while no run that names the channel " + keys[i].second + " was delivering");
    if (!update.Run()) {
      error = "cannot give a delivery up: " + update.error();
      // Cuts the list to the updates that ran: a failure at i = 2 leaves entries 0 and 1.
      expired.resize(i);
      return false;
    }
  }
  return true;
}

// Here a missing row is an error with its own text, unlike in LoadDueDelivery, because the caller
// asks about a delivery it expects to exist.
bool ReadDeliveryState(sqlite3* db, int64_t alert, const std::string& channel, DeliveryState& state,
                       std::string& error) {
  Statement select(db,
                   "SELECT state, attempts, next_attempt_ms, expires_ms, last_error FROM alert_deliveries"
                   " WHERE alert = ?1 AND channel = ?2");
  if (!select.ok()) {
    error = "cannot read the outbox: " + select.error();
    return false;
  }
  select.Bind(alert).Bind(channel);
  const Statement::Step step = select.Next();
  if (step != Statement::Step::kRow) {
    error = step == Statement::Step::kDone ? "the outbox holds no such delivery" : "cannot read the outbox: " + select.error();
    return false;
  }
  state.state = std::string(select.Text(0));
  state.attempts = select.Int(1);
  state.nextAttemptMs = select.Int(2);
  state.expiresMs = select.Int(3);
  state.lastError = OptionalString(select, 4);
  return true;
}

// 0 can stand for "none" because SQLite numbers rows from 1 by default. A failed read gives 0 too.
int64_t AlertIdOf(sqlite3* db, const std::string& uid) {
  Statement select(db, "SELECT id FROM alerts WHERE uid = ?1");
  if (!select.ok()) return 0;
  select.Bind(uid);
  return select.Next() == Statement::Step::kRow ? select.Int(0) : 0;
}

// Pauses run 1, 2, 4 s and so on: the 9th is 256 s, and the 10th would be 512 s but is cut to 300.
// The two early returns also keep the shift between 1 and 19, so it can neither be negative nor
// overflow.
int64_t RetryPauseMs(int64_t attempts) {
  const int64_t kLongest = 5 * 60 * 1000;
  if (attempts <= 1) return 1000;
  if (attempts > 20) return kLongest;
  return std::min(kLongest, int64_t{1000} << (attempts - 1));
}

}  // namespace smdr::host::alerts
