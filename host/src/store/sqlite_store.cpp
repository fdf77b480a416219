#include "store/sqlite_store.h"

#include "store/schema.h"

namespace smdr::host {

static const char kInsert[] =
    "INSERT INTO calls (call_date, call_start, duration_s, extension, pulses, dialed_number,"
    " call_kind, reserved1, reserved2, source, received_at, site)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";

SqliteStore::~SqliteStore() {
  sqlite3_finalize(insert_);
  if (db_ != nullptr) sqlite3_close(db_);
}

bool SqliteStore::Fail(const char* what) {
  error_ = std::string(what) + " in " + path_ + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
  return false;
}

bool SqliteStore::Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

bool SqliteStore::Open() {
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    return Fail("cannot open the database");
  }
  sqlite3_busy_timeout(db_, busyTimeoutMs_);
  if (!Exec("PRAGMA journal_mode=WAL")) return Fail("cannot switch to WAL mode");
  // Live calls must survive a power cut once StoreCall has returned.
  if (!Exec(live_ ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL")) {
    return Fail("cannot set the sync mode");
  }
  if (std::string error; !UpgradeSchema(db_, site_, error)) {
    error_ = error + " (" + path_ + ")";
    return false;
  }
  if (sqlite3_prepare_v3(db_, kInsert, -1, SQLITE_PREPARE_PERSISTENT, &insert_, nullptr) != SQLITE_OK) {
    return Fail("cannot prepare the insert");
  }
  return true;
}

static void BindText(sqlite3_stmt* statement, int index, std::string_view text) {
  sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

bool SqliteStore::Write(const CallRow& row) {
  if (!live_ && !inTransaction_) {
    if (!Exec("BEGIN IMMEDIATE")) return Fail("cannot start a transaction");
    inTransaction_ = true;
  }
  BindText(insert_, 1, row.callDate);
  BindText(insert_, 2, row.callStart);
  sqlite3_bind_int64(insert_, 3, row.durationSeconds);
  BindText(insert_, 4, row.extension);
  sqlite3_bind_int(insert_, 5, row.pulses);
  BindText(insert_, 6, row.dialedNumber);
  sqlite3_bind_int(insert_, 7, row.callKind);
  sqlite3_bind_int(insert_, 8, row.reserved1);
  sqlite3_bind_int(insert_, 9, row.reserved2);
  BindText(insert_, 10, row.source);
  BindText(insert_, 11, row.receivedAt);
  BindText(insert_, 12, site_);
  const int rc = sqlite3_step(insert_);
  sqlite3_reset(insert_);
  sqlite3_clear_bindings(insert_);
  if (rc != SQLITE_DONE) {
    // A full disk or an I/O error can roll the whole batch back.
    inTransaction_ = sqlite3_get_autocommit(db_) == 0;
    return Fail("cannot store a call");
  }
  ++written_;
  if (live_) {
    committed_ = written_;
    return true;
  }
  if (written_ - committed_ >= static_cast<uint64_t>(batchSize_)) return Commit();
  return true;
}

bool SqliteStore::Commit() {
  if (!inTransaction_) return true;
  if (!Exec("COMMIT")) {
    // SQLite rolls back a commit it cannot finish; only then is the
    // transaction gone.
    inTransaction_ = sqlite3_get_autocommit(db_) == 0;
    return Fail("cannot commit the calls");
  }
  inTransaction_ = false;
  committed_ = written_;
  return true;
}

}  // namespace smdr::host
