#include "accounting/tariff_store.h"

#include <ctime>
#include <vector>

namespace smdr::host::accounting {

namespace {

// Calls re-priced per transaction: bounds what one write lock holds.
constexpr int kBatchCalls = 10000;

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr); }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return statement_ != nullptr; }
  sqlite3_stmt* get() const { return statement_; }
  void Text(int index, std::string_view text) {
    sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void Integer(int index, int64_t value) { sqlite3_bind_int64(statement_, index, value); }
  void Null(int index) { sqlite3_bind_null(statement_, index); }
  // One step of a statement without rows, made ready for the next bindings.
  bool Run() {
    const int rc = sqlite3_step(statement_);
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    return rc == SQLITE_DONE;
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

// BEGIN IMMEDIATE on its own, a savepoint inside the caller's transaction.
// Rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db), nested_(sqlite3_get_autocommit(db) == 0) {}
  ~Transaction() {
    if (!open_) return;
    sqlite3_exec(db_, nested_ ? "ROLLBACK TO accounting; RELEASE accounting" : "ROLLBACK", nullptr, nullptr,
                 nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  bool Begin() {
    open_ = sqlite3_exec(db_, nested_ ? "SAVEPOINT accounting" : "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) ==
            SQLITE_OK;
    return open_;
  }
  bool Commit() {
    if (sqlite3_exec(db_, nested_ ? "RELEASE accounting" : "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      // A commit SQLite could not finish has rolled back unless it says otherwise.
      open_ = nested_ || sqlite3_get_autocommit(db_) == 0;
      return false;
    }
    open_ = false;
    return true;
  }

 private:
  sqlite3* db_;
  bool nested_;
  bool open_ = false;
};

struct StoredCall {
  int64_t id = 0;
  std::string callDate;
  int64_t durationSeconds = 0;
  int64_t pulses = 0;
  std::string dialled;
  std::optional<std::string> destination;
  std::optional<std::string> callClass;
  std::optional<int64_t> costCents;
  std::optional<int64_t> tariffId;
};

}  // namespace

static bool Fail(sqlite3* db, const char* what, std::string& error) {
  error = std::string(what) + ": " + sqlite3_errmsg(db);
  return false;
}

static std::string_view ColumnText(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  if (text == nullptr) return {};
  return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(statement, column))};
}

static std::optional<std::string> ColumnOptionalText(sqlite3_stmt* statement, int column) {
  if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
  return std::string(ColumnText(statement, column));
}

static std::optional<int64_t> ColumnOptionalInteger(sqlite3_stmt* statement, int column) {
  if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(statement, column);
}

static std::string UtcNowText() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

static std::optional<int64_t> StoredTariffId(sqlite3* db, const std::string& sha256, std::string_view currency,
                                             std::string& error) {
  Statement find(db, "SELECT id FROM tariffs WHERE sha256 = ?1 AND currency = ?2 ORDER BY id LIMIT 1");
  if (!find.ok()) {
    Fail(db, "cannot look for the tariff", error);
    return std::nullopt;
  }
  find.Text(1, sha256);
  find.Text(2, currency);
  if (sqlite3_step(find.get()) == SQLITE_ROW) return sqlite3_column_int64(find.get(), 0);
  return std::nullopt;
}

std::optional<int64_t> SaveTariff(sqlite3* db, const Tariff& tariff, std::string_view fileName,
                                  std::string_view currency, std::string& error) {
  error.clear();
  Transaction transaction(db);
  if (!transaction.Begin()) {
    Fail(db, "cannot start storing the tariff", error);
    return std::nullopt;
  }
  if (std::optional<int64_t> stored = StoredTariffId(db, tariff.sha256(), currency, error)) return stored;
  if (!error.empty()) return std::nullopt;
  Statement insertTariff(db, "INSERT INTO tariffs (file_name, sha256, loaded_at, currency) VALUES (?1, ?2, ?3, ?4)");
  Statement insertRow(db,
                      "INSERT INTO tariff_rows (tariff_id, line, prefix, destination, class, connect_fee,"
                      " per_minute, first_s, next_s, minimum, valid_from)"
                      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  if (!insertTariff.ok() || !insertRow.ok()) {
    Fail(db, "cannot prepare storing the tariff", error);
    return std::nullopt;
  }
  insertTariff.Text(1, fileName);
  insertTariff.Text(2, tariff.sha256());
  insertTariff.Text(3, UtcNowText());
  insertTariff.Text(4, currency);
  if (!insertTariff.Run()) {
    Fail(db, "cannot store the tariff", error);
    return std::nullopt;
  }
  const int64_t id = sqlite3_last_insert_rowid(db);
  for (const TariffRow& row : tariff.rows()) {
    insertRow.Integer(1, id);
    insertRow.Integer(2, row.line);
    insertRow.Text(3, row.prefix);
    insertRow.Text(4, row.destination);
    insertRow.Text(5, CallClassName(row.callClass));
    insertRow.Integer(6, row.connectFee);
    insertRow.Integer(7, row.perMinute);
    insertRow.Integer(8, row.firstSeconds);
    insertRow.Integer(9, row.nextSeconds);
    insertRow.Integer(10, row.minimum);
    if (row.validFromText.empty()) {
      insertRow.Null(11);
    } else {
      insertRow.Text(11, row.validFromText);
    }
    if (!insertRow.Run()) {
      Fail(db, "cannot store a tariff row", error);
      return std::nullopt;
    }
  }
  if (!transaction.Commit()) {
    Fail(db, "cannot commit the tariff", error);
    return std::nullopt;
  }
  return id;
}

bool ReplaceDirectory(sqlite3* db, const Directory& directory, std::string& error) {
  error.clear();
  Transaction transaction(db);
  if (!transaction.Begin()) return Fail(db, "cannot start replacing the directory", error);
  if (sqlite3_exec(db, "DELETE FROM extensions", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Fail(db, "cannot empty the directory", error);
  }
  Statement insert(db, "INSERT INTO extensions (extension, name, department) VALUES (?1, ?2, ?3)");
  if (!insert.ok()) return Fail(db, "cannot prepare storing the directory", error);
  for (const DirectoryEntry& entry : directory.entries()) {
    insert.Text(1, entry.extension);
    insert.Text(2, entry.name);
    insert.Text(3, entry.department);
    if (!insert.Run()) return Fail(db, "cannot store an extension", error);
  }
  if (!transaction.Commit()) return Fail(db, "cannot commit the directory", error);
  return true;
}

std::optional<Directory> LoadStoredDirectory(sqlite3* db, std::string& error) {
  error.clear();
  Statement select(db, "SELECT extension, name, department FROM extensions");
  if (!select.ok()) {
    Fail(db, "cannot read the directory", error);
    return std::nullopt;
  }
  std::vector<DirectoryEntry> entries;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
    entries.push_back({std::string(ColumnText(select.get(), 0)), std::string(ColumnText(select.get(), 1)),
                       std::string(ColumnText(select.get(), 2))});
  }
  if (rc != SQLITE_DONE) {
    Fail(db, "cannot read the directory", error);
    return std::nullopt;
  }
  return Directory(std::move(entries));
}

// The next calls of the period after `afterId`, at most one batch.
static bool ReadBatch(Statement& select, int64_t afterId, std::vector<StoredCall>& calls) {
  calls.clear();
  select.Integer(1, afterId);
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
    sqlite3_stmt* s = select.get();
    StoredCall call;
    call.id = sqlite3_column_int64(s, 0);
    call.callDate = ColumnText(s, 1);
    call.durationSeconds = sqlite3_column_int64(s, 2);
    call.pulses = sqlite3_column_int64(s, 3);
    call.dialled = ColumnText(s, 4);
    call.destination = ColumnOptionalText(s, 5);
    call.callClass = ColumnOptionalText(s, 6);
    call.costCents = ColumnOptionalInteger(s, 7);
    call.tariffId = ColumnOptionalInteger(s, 8);
    calls.push_back(std::move(call));
  }
  sqlite3_reset(select.get());
  return rc == SQLITE_DONE;
}

static bool SameCost(const std::optional<int64_t>& stored, const std::optional<int64_t>& priced) {
  if (!stored || !priced) return stored.has_value() == priced.has_value();
  return *stored == *priced;
}

// What the call holds already: the same price, class, destination and tariff,
// or nothing at all for a call that stays unrated.
static bool Unchanged(const StoredCall& call, const Rating& rating, int64_t tariffId) {
  if (!rating.rated) return !call.costCents && !call.tariffId && !call.destination && !call.callClass;
  return SameCost(call.costCents, rating.costCents) && call.tariffId && *call.tariffId == tariffId &&
         call.destination && *call.destination == rating.destination && call.callClass &&
         *call.callClass == CallClassName(rating.callClass);
}

StoredRating RateStoredCalls(sqlite3* db, const Rater& rater, int64_t tariffId, std::string_view since,
                             std::string_view until) {
  StoredRating result;
  Statement select(db,
                   "SELECT id, call_date, duration_s, pulses, dialed_number, destination, class, cost_cents,"
                   " tariff_id FROM calls"
                   " WHERE id > ?1 AND (?2 = '' OR call_date >= ?2) AND (?3 = '' OR call_date <= ?3)"
                   " ORDER BY id LIMIT ?4");
  Statement update(db, "UPDATE calls SET destination = ?1, class = ?2, cost_cents = ?3, tariff_id = ?4, forwarded = 0 WHERE id = ?5");
  if (!select.ok() || !update.ok()) {
    Fail(db, "cannot prepare pricing the stored calls", result.error);
    return result;
  }
  select.Text(2, since);
  select.Text(3, until);
  select.Integer(4, kBatchCalls);
  std::vector<StoredCall> calls;
  calls.reserve(kBatchCalls);
  int64_t afterId = 0;
  for (;;) {
    Transaction transaction(db);
    if (!transaction.Begin()) {
      Fail(db, "cannot start pricing the stored calls", result.error);
      return result;
    }
    if (!ReadBatch(select, afterId, calls)) {
      Fail(db, "cannot read the stored calls", result.error);
      return result;
    }
    if (calls.empty()) break;
    int64_t changed = 0;
    int64_t change = 0;
    for (const StoredCall& call : calls) {
      const Rating rating = rater.Rate(call.dialled, call.callDate, call.durationSeconds, call.pulses);
      if (Unchanged(call, rating, tariffId)) continue;
      if (rating.rated) {
        update.Text(1, rating.destination);
        update.Text(2, CallClassName(rating.callClass));
        update.Integer(3, *rating.costCents);
        update.Integer(4, tariffId);
      }
      update.Integer(5, call.id);
      if (!update.Run()) {
        Fail(db, "cannot store the price of a call", result.error);
        return result;
      }
      if (!SameCost(call.costCents, rating.costCents)) {
        ++changed;
        change += rating.costCents.value_or(0) - call.costCents.value_or(0);
      }
    }
    if (!transaction.Commit()) {
      Fail(db, "cannot commit the prices of the calls", result.error);
      return result;
    }
    // Counted once committed: a failed batch leaves its calls as they were.
    result.callsRated += static_cast<int64_t>(calls.size());
    result.callsChanged += changed;
    result.centsChange += change;
    afterId = calls.back().id;
    if (calls.size() < static_cast<std::size_t>(kBatchCalls)) break;
  }
  result.ok = true;
  return result;
}

}  // namespace smdr::host::accounting
