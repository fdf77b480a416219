#include "retention/local_prune.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "dates/date_fields.h"
#include "query/number_mask.h"
#include "store/statement.h"
#include "store/store_id.h"

namespace smdr::host::retention {

namespace {

struct IdRange {
  int64_t first;
  int64_t last;
};

void MaskFunction(sqlite3_context* context, int, sqlite3_value** values) {
  if (sqlite3_value_type(values[0]) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
  const int bytes = sqlite3_value_bytes(values[0]);
  const std::string masked = MaskedNumber(std::string_view(text, static_cast<size_t>(bytes)),
                                          sqlite3_value_int(values[1]));
  sqlite3_result_text(context, masked.data(), static_cast<int>(masked.size()), SQLITE_TRANSIENT);
}

bool Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

bool Fail(sqlite3* db, const std::string& what, std::string& error) {
  error = what + ": " + sqlite3_errmsg(db);
  Exec(db, "ROLLBACK");
  return false;
}

bool Inside(const std::vector<IdRange>& ranges, int64_t id) {
  auto after = std::upper_bound(ranges.begin(), ranges.end(), id,
                                [](int64_t value, const IdRange& range) { return value < range.first; });
  return after != ranges.begin() && std::prev(after)->last >= id;
}

// The ranges of `kind` a prune recorded as `how` already, by their first id.
bool ReadRanges(sqlite3* db, const char* kind, const char* how, std::vector<IdRange>& ranges) {
  Statement select(db, "SELECT first_id, last_id FROM pruned_ranges WHERE kind = ?1 AND how = ?2 ORDER BY first_id");
  if (!select.ok()) return false;
  select.Bind(kind).Bind(how);
  Statement::Step step;
  while ((step = select.Next()) == Statement::Step::kRow) ranges.push_back({select.Int(0), select.Int(1)});
  return step == Statement::Step::kDone;
}

// The rows of `sql` (id, whether it goes) in id order, as runs of rows that
// go with no row that stays between them; `skip` holds ids left alone.
bool RunsOf(sqlite3* db, const std::string& sql, const std::string& before, const std::vector<IdRange>& skip,
            std::vector<IdRange>& runs, int64_t& going, int64_t& staying) {
  Statement select(db, sql);
  if (!select.ok()) return false;
  select.Bind(before);
  bool open = false;
  Statement::Step step;
  while ((step = select.Next()) == Statement::Step::kRow) {
    const int64_t id = select.Int(0);
    if (Inside(skip, id)) continue;
    if (select.Int(1) == 0) {
      ++staying;
      open = false;
      continue;
    }
    ++going;
    if (open) {
      runs.back().last = id;
    } else {
      runs.push_back({id, id});
      open = true;
    }
  }
  return step == Statement::Step::kDone;
}

bool RecordRanges(sqlite3* db, const std::string& storeId, const char* kind, const char* how,
                  const std::vector<IdRange>& runs, const std::string& before) {
  Statement insert(db,
                   "INSERT INTO pruned_ranges (store_id, kind, first_id, last_id, how, before, pruned_at)"
                   " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                   Statement::Use::kKept);
  if (!insert.ok()) return false;
  const std::string now = UtcNowText();
  for (const IdRange& run : runs) {
    insert.Reset();
    insert.Bind(storeId).Bind(kind).Bind(run.first).Bind(run.last).Bind(how).Bind(before).Bind(now);
    if (!insert.Run()) return false;
  }
  return true;
}

bool EachRun(sqlite3* db, const char* sql, const std::vector<IdRange>& runs, int digits) {
  Statement change(db, sql, Statement::Use::kKept);
  if (!change.ok()) return false;
  for (const IdRange& run : runs) {
    change.Reset();
    change.Bind(run.first).Bind(run.last);
    if (digits > 0) change.Bind(digits);
    if (!change.Run()) return false;
  }
  return true;
}

int64_t CountOf(sqlite3* db, const std::string& sql, const std::string& value) {
  Statement count(db, sql);
  if (!count.ok()) return -1;
  count.Bind(value);
  return count.Next() == Statement::Step::kRow ? count.Int(0) : -1;
}

// Alerts carry the call (its number, in their text) or a report's rows;
// those of a day before the order's go when no delivery of theirs is
// pending. The alerts of a link's or a source's state stay: a restart reads
// the last of them to know whether the state is still open.
constexpr char kOldAlerts[] =
    "SELECT id FROM alerts a WHERE a.event_time < ?1 AND a.kind IN ('call', 'window', 'report') AND NOT EXISTS"
    " (SELECT 1 FROM alert_deliveries d WHERE d.alert = a.id AND d.state = 'pending')";

}  // namespace

bool AddMaskFunction(sqlite3* db) {
  return sqlite3_create_function(db, "smdr_masked_number", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, MaskFunction,
                                 nullptr, nullptr) == SQLITE_OK;
}

bool PruneLocal(sqlite3* db, const PruneOrder& order, PruneCounts& counts, std::string& error) {
  counts = PruneCounts();
  if (order.before.empty()) return true;
  if (!AddMaskFunction(db)) return Fail(db, "cannot add the mask function", error);
  // The writer's lock from the start: no call comes in between the reading
  // of the ids and their removal.
  if (!Exec(db, "BEGIN IMMEDIATE")) return Fail(db, "cannot start the prune", error);
  StoreIdentity identity;
  if (!ReadStoreIdentity(db, identity, error)) {
    Exec(db, "ROLLBACK");
    return false;
  }
  const std::string callsBefore = order.before + " 00:00:00";
  const std::string receivedBefore = order.before + "T00:00:00Z";
  std::vector<IdRange> anonymised, callRuns, rejectedRuns;
  if (!ReadRanges(db, "calls", "anonymised", anonymised)) return Fail(db, "cannot read the pruned ranges", error);
  int64_t going = 0, staying = 0;
  // Calls anonymised before are left alone by another anonymising run, and
  // deleted by a run that deletes.
  if (!RunsOf(db, "SELECT id, call_start < ?1 FROM calls ORDER BY id", callsBefore,
              order.anonymise ? anonymised : std::vector<IdRange>{}, callRuns, going, staying)) {
    return Fail(db, "cannot read the calls", error);
  }
  (order.anonymise ? counts.callsAnonymised : counts.callsDeleted) = going;
  counts.callsKept = staying;
  going = staying = 0;
  if (!RunsOf(db, "SELECT id, received_at < ?1 FROM rejected ORDER BY id", receivedBefore, {}, rejectedRuns, going,
              staying)) {
    return Fail(db, "cannot read the rejected lines", error);
  }
  counts.rejectedDeleted = going;
  counts.alertsDeleted = CountOf(db, std::string("SELECT COUNT(*) FROM (") + kOldAlerts + ")", callsBefore);
  if (counts.alertsDeleted < 0) return Fail(db, "cannot read the alerts", error);
  if (order.dryRun) {
    Exec(db, "ROLLBACK");
    return true;
  }
  const char* how = order.anonymise ? "anonymised" : "deleted";
  const bool calls =
      order.anonymise
          // Marked forwarded too: nothing of them goes to the central store any more.
          ? EachRun(db, "UPDATE calls SET dialed_number = smdr_masked_number(dialed_number, ?3), forwarded = 1"
                        " WHERE id BETWEEN ?1 AND ?2",
                    callRuns, order.anonymiseDigits)
          : EachRun(db, "DELETE FROM calls WHERE id BETWEEN ?1 AND ?2", callRuns, 0);
  if (!calls || !RecordRanges(db, identity.storeId, "calls", how, callRuns, order.before)) {
    return Fail(db, "cannot prune the calls", error);
  }
  if (!EachRun(db, "DELETE FROM rejected WHERE id BETWEEN ?1 AND ?2", rejectedRuns, 0) ||
      !RecordRanges(db, identity.storeId, "rejected", "deleted", rejectedRuns, order.before)) {
    return Fail(db, "cannot prune the rejected lines", error);
  }
  // No id a prune deleted is taken again (store/id_floor.h).
  if (!Exec(db, "INSERT OR REPLACE INTO store_meta (key, value) SELECT kind || '_id_floor', max(last_id)"
                " FROM pruned_ranges WHERE how = 'deleted' GROUP BY kind")) {
    return Fail(db, "cannot note the highest id pruned", error);
  }
  Statement deliveries(db, std::string("DELETE FROM alert_deliveries WHERE alert IN (") + kOldAlerts + ")");
  Statement alerts(db, std::string("DELETE FROM alerts WHERE id IN (") + kOldAlerts + ")");
  if (!deliveries.ok() || !alerts.ok() || !deliveries.Bind(callsBefore).Run() || !alerts.Bind(callsBefore).Run()) {
    return Fail(db, "cannot prune the alerts", error);
  }
  if (!Exec(db, "COMMIT")) return Fail(db, "cannot commit the prune", error);
  return true;
}

}  // namespace smdr::host::retention
