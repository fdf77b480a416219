/*
 * Keeps tariffs and the extension directory in SQLite and prices stored calls again in batches.
 * Each writing function opens a Transaction, works through prepared statements and commits last,
 * so an early return undoes what it wrote through the destructor. RateStoredCalls reads a batch by
 * ascending id, prices each call with PriceOf, skips those that Unchanged finds up to date, and
 * writes the rest together with the removal of their kept digests. The tariff id it records comes
 * from its caller, so the tariff has to be saved first, as SaveTariff does. Errors are texts taken
 * from the connection at the point of failure.
 */
#include "accounting/tariff_store.h"

#include <ctime>
#include <vector>

#include "store/kept_digests.h"
#include "store/statement.h"

namespace smdr::host::accounting {

namespace {

// Calls re-priced per transaction: bounds what one write lock holds.
constexpr int kBatchCalls = 10000;

// BEGIN IMMEDIATE on its own, a savepoint inside the caller's transaction.
// Rolled back unless committed.
class Transaction {
 public:
  // SQLite turns autocommit off inside a transaction, which is how a caller's open one is noticed.
  // BEGIN would fail there, hence the savepoint. The choice is made once, here, so that Begin,
  // Commit and the destructor agree on it.
  explicit Transaction(sqlite3* db) : db_(db), nested_(sqlite3_get_autocommit(db) == 0) {}
  ~Transaction() {
    if (!open_) return;
    // ROLLBACK TO undoes the changes but leaves the savepoint on the stack; the RELEASE removes
    // it, so the caller's transaction goes on as it was before Begin.
    sqlite3_exec(db_, nested_ ? "ROLLBACK TO accounting; RELEASE accounting" : "ROLLBACK", nullptr, nullptr,
                 nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  bool Begin() {
    // IMMEDIATE takes the write lock at the start, so no other connection can write between the
    // reads and the updates based on them. A failed Begin leaves open_ false and the destructor
    // has nothing to undo.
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

// One row of calls, with its text copied so that it outlives the cursor. The optional fields keep
// NULL apart from a cost of 0 or an empty text, which Unchanged depends on.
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
  std::string direction;
};

}  // namespace

// sqlite3_errmsg describes the latest call on the connection, so this must run before any other
// SQLite call, the rollback included. It returns false so that a function returning bool can
// return it directly.
static bool Fail(sqlite3* db, const char* what, std::string& error) {
  error = std::string(what) + ": " + sqlite3_errmsg(db);
  return false;
}

static std::string UtcNowText() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// The currency is part of the key: the same file loaded under two currencies gets two ids. A
// missing tariff and a failed prepare both give nullopt, but only the latter sets the error.
static std::optional<int64_t> StoredTariffId(sqlite3* db, const std::string& sha256, std::string_view currency,
                                             std::string& error) {
  Statement find(db, "SELECT id FROM tariffs WHERE sha256 = ?1 AND currency = ?2 ORDER BY id LIMIT 1");
  if (!find.ok()) {
    Fail(db, "cannot look for the tariff", error);
    return std::nullopt;
  }
  find.Bind(sha256).Bind(currency);
  if (find.Next() == Statement::Step::kRow) return find.Int(0);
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
  // Returning here leaves the transaction uncommitted; its rollback loses nothing, as only a
  // SELECT has run. The lookup sits inside the transaction so that two processes storing the same
  // file cannot both miss it and insert it twice.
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
  insertTariff.Bind(fileName).Bind(tariff.sha256()).Bind(UtcNowText()).Bind(currency);
  if (!insertTariff.Run()) {
    Fail(db, "cannot store the tariff", error);
    return std::nullopt;
  }
  // Read before the rows go in, since later inserts on this connection can change the last rowid.
  const int64_t id = sqlite3_last_insert_rowid(db);
  for (const TariffRow& row : tariff.rows()) {
    insertRow.Reset();
    insertRow.Bind(id).Bind(row.line).Bind(row.prefix).Bind(row.destination).Bind(CallClassName(row.callClass));
    insertRow.Bind(row.connectFee).Bind(row.perMinute).Bind(row.firstSeconds).Bind(row.nextSeconds);
    insertRow.Bind(row.minimum).BindTextOrNull(row.validFromText);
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

// The old entries are deleted and the new ones inserted under one transaction, so a failure at any
// entry brings the old directory back. An empty directory leaves the table empty.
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
    insert.Reset();
    insert.Bind(entry.extension).Bind(entry.name).Bind(entry.department);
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
  Statement::Step step = Statement::Step::kRow;
  while ((step = select.Next()) == Statement::Step::kRow) {
    entries.push_back({std::string(select.Text(0)), std::string(select.Text(1)), std::string(select.Text(2))});
  }
  // The loop ends on an error as well as after the last row; without this test a directory read in
  // part would be returned as complete. An empty table gives an empty Directory, not nullopt.
  if (step != Statement::Step::kDone) {
    Fail(db, "cannot read the directory", error);
    return std::nullopt;
  }
  return Directory(std::move(entries));
}

// The next calls of the period after `afterId`, at most one batch.
static bool ReadBatch(Statement& select, int64_t afterId, std::string_view since, std::string_view until,
                      std::vector<StoredCall>& calls) {
  // Continues from the last id instead of an offset, so each batch starts right after the one
  // before. The select is run to its end here, before the caller updates the same table. When this
  // returns false, the calls may hold part of a batch.
  calls.clear();
  select.Reset();
  select.Bind(afterId).Bind(since).Bind(until).Bind(int64_t{kBatchCalls});
  Statement::Step step = Statement::Step::kRow;
  while ((step = select.Next()) == Statement::Step::kRow) {
    StoredCall call;
    call.id = select.Int(0);
    call.callDate = select.Text(1);
    call.durationSeconds = select.Int(2);
    call.pulses = select.Int(3);
    call.dialled = select.Text(4);
    if (auto text = select.OptionalText(5)) call.destination = std::string(*text);
    if (auto text = select.OptionalText(6)) call.callClass = std::string(*text);
    call.costCents = select.OptionalInt(7);
    call.tariffId = select.OptionalInt(8);
    call.direction = select.Text(9);
    calls.push_back(std::move(call));
  }
  return step == Statement::Step::kDone;
}

// NULL equals only NULL: an unrated call that becomes free of charge, NULL to 0, has changed.
static bool SameCost(const std::optional<int64_t>& stored, const std::optional<int64_t>& priced) {
  if (!stored || !priced) return stored.has_value() == priced.has_value();
  return *stored == *priced;
}

// What the call holds already: the same price, class, destination and tariff,
// or nothing at all for a call that stays unrated.
static bool Unchanged(const StoredCall& call, const Rating& rating, std::string_view className, int64_t tariffId) {
  // A call that stays unrated must have all four columns NULL; a leftover in one of them makes it
  // be written again. For a rated call a new tariff id alone is enough for an update, even at the
  // same cost.
  if (!rating.rated) return !call.costCents && !call.tariffId && !call.destination && !call.callClass;
  return SameCost(call.costCents, rating.costCents) && call.tariffId && *call.tariffId == tariffId &&
         call.destination && *call.destination == rating.destination && call.callClass &&
         *call.callClass == className;
}

// The tariff's price of an outgoing call; cost 0 for any other (see
// NotOutgoingCall), with the class that says why.
static Rating PriceOf(const Rater& rater, const StoredCall& call, std::string_view& className) {
  // The class goes out through className because the directed call has only a name for it;
  // rating.callClass keeps its default here and must not be used in its place.
  if (const std::optional<DirectedCall> directed = NotOutgoingCall(call.direction)) {
    Rating rating;
    rating.rated = true;
    rating.destination = directed->destination;
    rating.costCents = 0;
    className = directed->className;
    return rating;
  }
  const Rating rating = rater.Rate(call.dialled, call.callDate, call.durationSeconds, call.pulses);
  className = CallClassName(rating.callClass);
  return rating;
}

// Each batch commits on its own, so after a failure ok is false while earlier batches stay priced
// and counted. Inside a caller's transaction the batches are savepoints, and the caller's commit
// or rollback decides about all of them.
StoredRating RateStoredCalls(sqlite3* db, const Rater& rater, int64_t tariffId, std::string_view since,
                             std::string_view until) {
  StoredRating result;
  Statement select(db,
                   "SELECT id, call_date, duration_s, pulses, dialed_number, destination, class, cost_cents,"
                   " tariff_id, direction FROM calls"
                   " WHERE id > ?1 AND (?2 = '' OR call_date >= ?2) AND (?3 = '' OR call_date <= ?3)"
                   // An anonymised call's number is no longer the one it was priced by.
                   " AND NOT EXISTS (SELECT 1 FROM pruned_ranges p WHERE p.kind = 'calls' AND p.how = 'anonymised'"
                   " AND p.first_id <= calls.id AND p.last_id >= calls.id)"
                   " ORDER BY id LIMIT ?4");
  // The forwarded flag is cleared in the same statement that sets the price, so the two cannot
  // differ after a failure. Calls found unchanged never reach this update and keep their flag.
  Statement update(db, "UPDATE calls SET destination = ?1, class = ?2, cost_cents = ?3, tariff_id = ?4, forwarded = 0 WHERE id = ?5");
  if (!select.ok() || !update.ok()) {
    Fail(db, "cannot prepare pricing the stored calls", result.error);
    return result;
  }
  std::vector<StoredCall> calls;
  calls.reserve(kBatchCalls);
  int64_t afterId = 0;
  for (;;) {
    Transaction transaction(db);
    if (!transaction.Begin()) {
      Fail(db, "cannot start pricing the stored calls", result.error);
      return result;
    }
    if (!ReadBatch(select, afterId, since, until, calls)) {
      Fail(db, "cannot read the stored calls", result.error);
      return result;
    }
    // Reached when the period holds no calls or an exact multiple of the batch: after 20,000 calls
    // the third read is empty. With 25,000 the third batch has 5,000 and the size test at the end
    // of the loop stops it.
    if (calls.empty()) break;
    int64_t changed = 0;
    int64_t change = 0;
    std::vector<int64_t> updated;  // a call of each range of kept digests that changed
    for (const StoredCall& call : calls) {
      std::string_view className;
      const Rating rating = PriceOf(rater, call, className);
      if (Unchanged(call, rating, className, tariffId)) continue;
      update.Reset();
      if (rating.rated) {
        update.Bind(rating.destination).Bind(className).Bind(*rating.costCents).Bind(tariffId);
      } else {
        // An unrated call loses its earlier price, class, destination and tariff, so that no stale
        // cost stays in the sums.
        update.BindNull().BindNull().BindNull().BindNull();
      }
      update.Bind(call.id);
      if (!update.Run()) {
        Fail(db, "cannot store the price of a call", result.error);
        return result;
      }
      // Ids ascend, so comparing with the last entry is enough to keep one id for each range.
      // Subtracting 1 makes ranges start at id 1: were a range 100 ids long, 1 to 100 would give 0
      // and 101 would give 1.
      if (updated.empty() || (updated.back() - 1) / kKeptDigestRange != (call.id - 1) / kKeptDigestRange) {
        updated.push_back(call.id);
      }
      // Only the cost counts here, not a new class or tariff. A call going from 120 to unrated
      // adds 1 to changed and -120 to change; one going from unrated to 0 adds 1 and 0.
      if (!SameCost(call.costCents, rating.costCents)) {
        ++changed;
        change += rating.costCents.value_or(0) - call.costCents.value_or(0);
      }
    }
    // A comparison with a central store computes these calls' digests anew.
    for (const int64_t id : updated) {
      // Done before the commit, so that new prices are never stored beside digests kept for the
      // old ones.
      if (!DropKeptDigests(db, "calls", id, id, result.error)) return result;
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
