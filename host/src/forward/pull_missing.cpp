/*
 * Brings calls that a reconcile found only in the central store back into the local database. Of
 * the outcome's differences it takes the calls under this database's earlier store ids, range by
 * range, each range in a write transaction of its own. A copied call gets a new local id, so a
 * second row in central_keys ties it to the store id and the id it has centrally. The two insert
 * statements are shared by all the ranges, and the count for the caller grows only after a commit.
 */
#include "forward/pull_missing.h"

#include "forward/central_digests.h"
#include "forward/test_hooks.h"
#include "store/id_floor.h"
#include "store/statement.h"

namespace smdr::host {

// Decodes a bytea column from its text form. The copy goes by the length, so zero bytes inside the
// value survive, and the decoded buffer is libpq's and has to go back through PQfreemem.
static std::string Bytea(const PGresult* page, int row, int column) {
  size_t length = 0;
  unsigned char* raw =
      PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(page, row, column)), &length);
  if (raw == nullptr) return "";
  std::string bytes(reinterpret_cast<const char*>(raw), length);
  PQfreemem(raw);
  return bytes;
}

namespace {
// The two statements that copy one call back, kept for the whole copy.
struct CallCopy {
  // Placeholders ?1 to ?16 are columns 1 to 16 of the central page, in the same order. Column 0,
  // the central id, is left to the key statement, because the call itself takes the next local id.
  explicit CallCopy(sqlite3* db)
      : call(db,
             "INSERT INTO calls (id, call_date, call_start, duration_s, extension, pulses, dialed_number, call_kind,"
             " reserved1, reserved2, source, received_at, site, destination, class, cost_cents, tariff_id,"
             " forwarded) VALUES (" SMDR_NEXT_ID("calls") ", ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13,"
             " ?14, ?15, ?16, 1)",
             Statement::Use::kKept),
        key(db, "INSERT INTO central_keys (call_id, store_id, local_id) VALUES (?1, ?2, ?3)", Statement::Use::kKept) {}
  Statement call;
  Statement key;
};
}  // namespace

static bool Copy(sqlite3* db, CallCopy& copy, const std::string& storeId, const PGresult* page, int row,
                 std::string& error) {
  // These views point into the page's own memory, so they hold only as long as the PGresult does,
  // which covers the run below.
  auto text = [&](int column) { return std::string_view(PQgetvalue(page, row, column)); };
  auto number = [&](int column) -> std::optional<int64_t> {
    if (PQgetisnull(page, row, column)) return std::nullopt;
    return std::strtoll(PQgetvalue(page, row, column), nullptr, 10);
  };
  auto optionalText = [&](int column) -> std::optional<std::string_view> {
    if (PQgetisnull(page, row, column)) return std::nullopt;
    return text(column);
  };
  const std::string extension = Bytea(page, row, 4);
  const std::string dialed = Bytea(page, row, 6);
  Statement& call = copy.call;
  call.BindBorrowed(text(1)).BindBorrowed(text(2)).BindOptional(number(3)).BindBorrowed(extension);
  call.BindOptional(number(5)).BindBorrowed(dialed).BindOptional(number(7)).BindOptional(number(8));
  call.BindOptional(number(9)).BindBorrowed(text(10)).BindBorrowed(text(11)).BindBorrowed(text(12));
  // A NULL destination or class stays NULL and does not turn into empty text, which the digests or
  // reports could tell apart.
  for (const int column : {13, 14}) {
    if (const auto value = optionalText(column)) {
      call.BindBorrowed(*value);
    } else {
      call.BindNull();
    }
  }
  call.BindOptional(number(15)).BindOptional(number(16));
  const bool stored = call.Run();
  // Reset on failure too, since the same statement serves the next row.
  call.Reset();
  if (!stored) {
    error = "cannot copy a call back: " + call.error();
    return false;
  }
  Statement& key = copy.key;
  // The row id has to be read before the key's insert runs, which may change it. It is the new
  // local id of the call, while column 0 is the id the call has centrally.
  key.Bind(sqlite3_last_insert_rowid(db)).BindBorrowed(storeId).BindOptional(number(0));
  const bool keyed = key.Run();
  key.Reset();
  if (keyed) return true;
  error = "cannot keep the central key of a call copied back: " + key.error();
  return false;
}

bool PullMissing(LocalSpool& spool, CentralStore& central, const ReconcileOutcome& outcome, int64_t& pulled,
                 std::string& error) {
  pulled = 0;
  sqlite3* db = spool.handle();
  CentralDigests there(central.connection(), central.schema());
  CallCopy copy(db);
  if (!copy.call.ok() || !copy.key.ok()) {
    error = std::string("cannot prepare the copy of the calls: ") + sqlite3_errmsg(db);
    return false;
  }
  for (const KeyDifference& difference : outcome.differences) {
    // Only this database's own earlier ids: a site's key may hold another
    // database's calls, and its id now holds none it lost (its epoch began).
    const KeySpan& key = difference.key;
    // Tables are told apart by the address of their description. Rejected lines and imports are
    // passed over here, so only calls come back.
    if (key.table != &CallsDigest() || !key.ownsAll || key.current) continue;
    for (const IdRange& range : difference.onlyCentral) {
      // One transaction a range: what was copied stays when a later one fails.
      if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        error = std::string("cannot start copying the calls back: ") + sqlite3_errmsg(db);
        return false;
      }
      // The key's ranges get rows: their digests are computed anew.
      Statement forget(db, "DELETE FROM forward_digests WHERE tbl = 'calls' AND store_id = ?1");
      // Being inside the transaction, the deleted digests come back with a rollback, when the rows
      // they describe have not changed either.
      if (!forget.ok() || !forget.Bind(key.storeId).Run()) {
        error = "cannot copy the calls back: " + forget.error();
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
      }
      // Counted apart from `pulled`, so that a range rolled back halfway adds nothing to the
      // total.
      int64_t copied = 0;
      const bool read = there.ForEachCall(
          key.storeId, range, key.before,
          [&](const PGresult* page, int row) {
            // What a prune took here stays taken.
            if (PrunedId(key, std::strtoll(PQgetvalue(page, row, 0), nullptr, 10))) return true;
            if (!Copy(db, copy, key.storeId, page, row, error)) return false;
            ++copied;
            return true;
          },
          error);
      // The commit is tried only when every row was read and copied. A failed copy has set its own
      // error, so only a failed commit writes one here, and it does so before the rollback
      // replaces SQLite's message.
      if (!read || sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        if (read) error = std::string("cannot copy the calls back: ") + sqlite3_errmsg(db);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
      }
      pulled += copied;
      ReconcileStep("copied back");
    }
  }
  return true;
}

}  // namespace smdr::host
