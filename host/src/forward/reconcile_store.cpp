/*
 * Reconciles the local database with the central store, table by table and key by key, and sums
 * the differences up for the user. In mending mode it also corrects the forwarded marks, so that
 * what the central store lacks is sent again, and begins a new store id when the comparison shows
 * a restore from an earlier copy. The comparison runs before the write transaction; the marks, the
 * new epoch, the caller's restore hook and the recorded summary then commit or roll back together.
 * Afterwards the spool is reloaded, because its identity and its knowledge of forwarded rows may
 * be out of date.
 */
#include "forward/reconcile_store.h"

#include <algorithm>

#include "dates/date_fields.h"
#include "forward/central_digests.h"
#include "forward/local_digests.h"
#include "forward/test_hooks.h"
#include "store/statement.h"

namespace smdr::host {

// The order is relied on: `current` in ReconcileStore and `ends` in BeginEpoch are indexed by the
// same position.
static const KeyedTable kTables[] = {KeyedTable::kCalls, KeyedTable::kRejected, KeyedTable::kImports};

static std::string Plural(int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string RestoreNotice::Text(const std::string& dbPath) const {
  std::string text = "the database " + dbPath + " of site " + site +
                     " was restored from an earlier copy: the central store holds " +
                     Plural(lostCalls, "call", "calls") + " of its store " + oldStoreId;
  // A restore can show in rejected lines or imports alone; then no call was lost and there are no
  // ids to name.
  if (lostCalls > 0) {
    text += " (local ids " + std::to_string(firstLost) + " to " + std::to_string(lastLost) + ")";
  }
  text += " that it lost; what it stores from now on goes under the new store id " + newStoreId +
          ", its older calls keep their key";
  if (lostCalls > 0) text += "; `smdr-host forward --pull-missing` copies the lost calls back into it";
  return text;
}

std::string ReconcileOutcome::Summary() const {
  std::string text = Plural(localCalls, "call", "calls");
  if (Agrees()) {
    text += localCalls == 1 ? " agrees" : " agree";
    text += " with the central store";
    if (toSend > 0) text += "; " + Plural(toSend, "row", "rows") + " not forwarded yet";
    return text;
  }
  text += " compared with the central store";
  // `resent` is the part of `toSend` that was already marked forwarded. With 10 to send and 3 of
  // them marked, the text speaks of 3 rows sent again and 7 not forwarded yet.
  if (resent > 0) {
    text += "; " + Plural(resent, "row", "rows") +
            " marked forwarded that it lacks or holds with other costs or figures" +
            (mended ? ", sent again" : ", to send again");
  }
  if (toSend > resent) text += "; " + Plural(toSend - resent, "row", "rows") + " not forwarded yet";
  if (onlyCentral > 0) text += "; " + Plural(onlyCentral, "row", "rows") + " only it holds";
  if (conflicts > 0) text += "; " + Plural(conflicts, "row", "rows") + " it holds otherwise, never overwritten";
  // `restore` is filled only once a new epoch has begun, so a mere check, which finds the restore
  // but changes nothing, takes the second branch.
  if (restore) {
    text += "; restored from an earlier copy: new store id " + restore->newStoreId;
  } else if (restored) {
    text += "; restored from an earlier copy";
  }
  if (lostCalls > 0) {
    text += "; " + Plural(lostCalls, "call", "calls") + " that the restore lost only it holds (--pull-missing)";
  }
  if (lostOther > 0) {
    text += "; " + Plural(lostOther, "rejected line or import", "rejected lines and imports") +
            " that the restore lost stay only there";
  }
  return text;
}

namespace {
// The table's rows under the database's id now, as compared.
struct Current {
  KeySpan span;
  int64_t agreesTo = 0;  // the last local row that agrees
  int64_t last = 0;      // the last local row
};
}  // namespace

// The new epoch: the old store id keeps each table's rows up to the last
// that agrees with the central store; the rows after it go under the new
// id, so they are to be sent (the new id holds nothing centrally).
static bool BeginEpoch(sqlite3* db, const StoreIdentity& identity, const Current (&current)[3],
                       RestoreNotice& notice, std::string& error) {
  StoreEpoch closing;
  closing.storeId = identity.storeId;
  // Lets the loop fill the three ends in the order of kTables.
  int64_t* ends[] = {&closing.callsTo, &closing.rejectedTo, &closing.importsTo};
  // An end does not fall below where the id's rows begin. With `after` 500 and no agreement
  // (agreesTo 0) the old id ends at 500 and keeps no rows of this span; with agreesTo 620 it ends
  // there, and rows from 621 on lose their forwarded mark.
  for (size_t i = 0; i < 3; ++i) {
    *ends[i] = std::max(current[i].agreesTo, current[i].span.after);
    // Calls copied back from the central store keep their key there.
    Statement mark(db, std::string("UPDATE ") + DigestOf(kTables[i]).name +
                           " SET forwarded = 0 WHERE id > ?1 AND forwarded <> 0" +
                           (kTables[i] == KeyedTable::kCalls ? " AND id NOT IN (SELECT call_id FROM central_keys)" : ""));
    if (!mark.ok() || !mark.Bind(*ends[i]).Run()) {
      error = "cannot begin a new epoch: " + mark.error();
      return false;
    }
  }
  // The old id's ranges no longer hold the rows after its end.
  Statement forget(db, "DELETE FROM forward_digests WHERE store_id = ?1");
  if (!forget.ok() || !forget.Bind(identity.storeId).Run()) {
    error = "cannot begin a new epoch: " + forget.error();
    return false;
  }
  notice.oldStoreId = identity.storeId;
  notice.newStoreId = NewStoreId();
  // The marks are already cleared at this point; the caller's rollback restores them.
  if (notice.newStoreId.empty()) {
    error = "cannot make a store id: no random bytes";
    return false;
  }
  return BeginStoreEpoch(db, identity, closing, notice.newStoreId, error);
}

// The site the database collects for now: of its latest call.
static std::string LatestSite(sqlite3* db, const std::string& fallbackSite) {
  // Calls stored without a site are skipped. A failed read also ends in the fallback, which is
  // enough for a name in a notice.
  Statement site(db, "SELECT site FROM calls WHERE site <> '' ORDER BY id DESC LIMIT 1");
  if (site.ok() && site.Next() == Statement::Step::kRow) return std::string(site.Text(0));
  return fallbackSite;
}

static bool Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

static bool RecordSummary(sqlite3* db, const std::string& summary, std::string& error) {
  // One row under a fixed key, overwritten by each mending run: the UTC time, a space and the
  // summary.
  Statement record(db, "INSERT INTO forward_state (key, value) VALUES ('last_reconcile', ?1)"
                       " ON CONFLICT (key) DO UPDATE SET value = excluded.value");
  if (record.ok() && record.Bind(std::string(UtcNowText()) + " " + summary).Run()) return true;
  error = "cannot record the reconcile: " + record.error();
  return false;
}

bool ReconcileStore(LocalSpool& spool, CentralStore& central, const std::string& fallbackSite, ReconcileMode mode,
                    const RestoreHook& onRestore, ReconcileOutcome& outcome, std::string& error) {
  outcome = ReconcileOutcome{};
  CentralDigests there(central.connection(), central.schema());
  bool utf8 = false;
  if (!there.Utf8(utf8, error)) return false;
  // The digests are computed on each side from its own text, so with another encoding equal rows
  // could look different and be sent again.
  if (!utf8) {
    error = "the central database does not keep its text as UTF-8 (server_encoding), so its rows cannot be "
            "compared with this database's";
    return false;
  }
  std::string callsBefore, rejectedBefore;
  if (!there.PrunedBefore(callsBefore, rejectedBefore, error)) return false;
  // Mending may close the current store id, so it starts from the identity as the database has it
  // now. A check goes by the one the spool already knows.
  if (mode == ReconcileMode::kMend && !spool.Reload(error)) return false;
  const StoreIdentity identity = spool.identity();
  LocalDigests here(spool.handle(), fallbackSite, mode == ReconcileMode::kMend, spool.busyTimeoutMs());
  Current current[3];
  RestoreNotice notice;
  notice.site = LatestSite(spool.handle(), fallbackSite);
  for (size_t i = 0; i < 3; ++i) {
    std::vector<KeySpan> spans;
    if (!ReadKeySpans(spool.handle(), identity, kTables[i], fallbackSite, spans, error)) return false;
    const std::string& before = kTables[i] == KeyedTable::kCalls ? callsBefore : rejectedBefore;
    if (!NotePruned(spool.handle(), before, spans, error)) return false;
    for (const KeySpan& span : spans) {
      KeyDifference difference;
      if (!CompareKey(there, here, span, difference, error)) return false;
      const bool calls = kTables[i] == KeyedTable::kCalls;
      // Only calls enter these totals; rejected lines and imports show up through their
      // differences.
      if (calls) {
        outcome.localCalls += difference.localRows;
        outcome.centralCalls += difference.centralRows;
      }
      if (span.current) {
        Current& now = current[i];
        now.span = span;
        if (!here.LastId(span, now.last, error)) return false;
        // Without a difference the agreement reaches the last local row, so an epoch begun because
        // of another table leaves all these rows with the old id.
        now.agreesTo = now.last;
        if (difference.Differs()) {
          // The last local row at or before where the rows agree.
          KeySpan agreeing = span;
          // agreesTo may be the end of a digest range and lie past the last row in it. If ids 1-64
          // agree and the last row there is 50, agreesTo is 64; asking for the last local row up
          // to 64 gives 50, where the old id has to end.
          agreeing.upTo = difference.agreesTo;
          now.agreesTo = 0;
          // At or below `after` no row of the span agrees and the value stays 0.
          if (difference.agreesTo > span.after && !here.LastId(agreeing, now.agreesTo, error)) return false;
        }
        if (difference.CentralGoesOn()) {
          outcome.restored = true;
          // The notice names lost calls only, so the other tables set `restored` without giving it
          // any ids.
          if (calls) notice.lostCalls = difference.CentralAfterAgreement(notice.firstLost, notice.lastLost);
        }
      }
      if (!difference.Differs()) continue;
      outcome.toSend += difference.onlyLocalRows + static_cast<int64_t>(difference.otherCost.size());
      // Lost with a restore: what the central store holds after the rows
      // that agree under the id now, and under an earlier id what it holds
      // that the database lacks. The rest differs.
      int64_t lost = 0, lostConflicts = 0;
      // Rows after the agreement count as lost, whether missing here or replaced by another row
      // under the same id. With agreesTo 100, conflicts at 101-110 and 20 central rows at 111-130,
      // `lost` is 30 and `lostConflicts` 10.
      if (span.current && difference.CentralGoesOn()) {
        int64_t first = 0, last = 0;
        lost = difference.CentralAfterAgreement(first, last);
        for (const int64_t id : difference.conflicts) lostConflicts += id > difference.agreesTo ? 1 : 0;
      } else if (span.ownsAll && !span.current) {
        // An earlier id gets no new rows here, so what only the central store holds under it went
        // with a restore. Its conflicts stay conflicts.
        lost = difference.onlyCentralRows;
      }
      (calls ? outcome.lostCalls : outcome.lostOther) += lost;
      // Takes the lost rows out again, so that none is reported twice. In the example above,
      // conflicts grow by 10 - 10 = 0 and onlyCentral by 20 - (30 - 10) = 0.
      outcome.conflicts += static_cast<int64_t>(difference.conflicts.size()) - lostConflicts;
      outcome.onlyCentral += difference.onlyCentralRows - (lost - lostConflicts);
      if (!here.WronglyForwarded(difference, false, outcome.resent, error)) return false;
      // Kept for the mending below and for PullMissing and DifferenceLines; keys that agree never
      // get here.
      outcome.differences.push_back(std::move(difference));
    }
  }
  if (mode == ReconcileMode::kCheck) return true;

  sqlite3* db = spool.handle();
  // IMMEDIATE takes the write lock at the start, so a busy database fails here, before anything is
  // changed.
  if (!Exec(db, "BEGIN IMMEDIATE")) {
    error = std::string("cannot start mending the forwarded marks: ") + sqlite3_errmsg(db);
    return false;
  }
  bool ok = true;
  int64_t marked = 0;
  for (const KeyDifference& difference : outcome.differences) {
    // After a failure the remaining differences are skipped, which keeps the first error.
    ok = ok && here.WronglyForwarded(difference, true, marked, error);
  }
  if (ok && outcome.restored) {
    // The hook runs inside the transaction: if it returns false, the new store id is undone with
    // everything else. An empty hook is left out.
    ok = BeginEpoch(db, identity, current, notice, error) && (!onRestore || onRestore(db, notice, error));
    if (ok) outcome.restore = notice;
  }
  // Set ahead of the commit because Summary words the resent rows by it, and that text is stored
  // in this same transaction. A failure takes it back below.
  outcome.mended = true;
  ok = ok && RecordSummary(db, outcome.Summary(), error);
  if (ok) ReconcileStep("mending");
  if (!ok || !Exec(db, "COMMIT")) {
    // An earlier step has set its own error; only a failed commit needs one, read before the
    // rollback replaces SQLite's message.
    if (ok) error = std::string("cannot mend the forwarded marks: ") + sqlite3_errmsg(db);
    Exec(db, "ROLLBACK");
    // The new store id was rolled back with the rest, so the outcome must not name it.
    outcome.restore.reset();
    outcome.mended = false;
    return false;
  }
  ReconcileStep("mended");
  // The spool takes rejected lines up to a remembered id as forwarded. Without the reload it could
  // pass over those whose marks were just cleared, and go on under the old store id.
  return spool.Reload(error);
}

static std::string RangesText(const std::vector<IdRange>& ranges) {
  std::string text;
  size_t shown = 0;
  for (const IdRange& range : ranges) {
    // Five ranges are written and a sixth turns into dots, which keeps the line short. Ranges 1-3
    // and 7-7 read "1-3, 7".
    if (shown == 5) {
      text += ", ...";
      break;
    }
    text += shown++ == 0 ? "" : ", ";
    text += std::to_string(range.first);
    if (range.last != range.first) text += "-" + std::to_string(range.last);
  }
  return text;
}

std::vector<std::string> DifferenceLines(LocalSpool& spool, CentralStore& central, const std::string& fallbackSite,
                                         const ReconcileOutcome& outcome) {
  std::vector<std::string> lines;
  CentralDigests there(central.connection(), central.schema());
  LocalDigests here(spool.handle(), fallbackSite);
  for (const KeyDifference& difference : outcome.differences) {
    const KeySpan& key = difference.key;
    const std::string what = key.table->name;
    const std::string head = what + " under store " + key.storeId + (key.current ? " (this database's id now)" : "");
    if (difference.onlyLocalRows > 0 || !difference.otherCost.empty()) {
      int64_t marked = 0;
      std::string ignored;
      // Counts the marks as they stand at this moment, which after a mending differ from those the
      // reconcile met. An error is dropped, as these lines are for display only.
      here.WronglyForwarded(difference, false, marked, ignored);
      std::vector<IdRange> ids;
      // Ranges of one id each, so that RangesText can write them. They are not joined: 7 and 8
      // read "7, 8", and at most five ids are shown.
      for (const int64_t id : difference.otherCost) ids.push_back({id, id, 1});
      std::string line = head + ":";
      if (difference.onlyLocalRows > 0) {
        line += " " + std::to_string(difference.onlyLocalRows) + " the central store lacks (ids " +
                RangesText(difference.onlyLocal) + ")";
      }
      if (!ids.empty()) {
        // The comma is needed only when the part about missing rows stands before it.
        line += std::string(difference.onlyLocalRows > 0 ? "," : "") + " " + std::to_string(ids.size()) +
                (key.table == &ImportsDigest() ? " with other figures there (ids " : " with other costs there (ids ") +
                RangesText(ids) + ")";
      }
      line += marked > 0 ? "; " + std::to_string(marked) + " of them marked forwarded, to send again"
                         : "; not forwarded yet";
      lines.push_back(line);
    }
    if (difference.onlyCentralRows > 0) {
      lines.push_back(head + ": " + std::to_string(difference.onlyCentralRows) +
                      " only the central store holds (ids " + RangesText(difference.onlyCentral) + ")");
    }
    if (difference.conflicts.empty()) continue;
    lines.push_back(head + ": " + std::to_string(difference.conflicts.size()) +
                    " that the central store holds otherwise under the same key");
    // Only calls have a description to set side by side; for the other tables the count has to do.
    if (key.table != &CallsDigest()) continue;
    // Three examples at most, the lowest ids first, since CompareKey sorted the conflicts.
    for (size_t i = 0; i < std::min<size_t>(3, difference.conflicts.size()); ++i) {
      const int64_t id = difference.conflicts[i];
      std::string theirs, ours, ignored;
      there.DescribeCall(key.storeId, id, theirs, ignored);
      here.DescribeCall(key, id, ours, ignored);
      lines.push_back("  id " + std::to_string(id) + ": there " + theirs + "; here " + ours);
    }
  }
  return lines;
}

}  // namespace smdr::host
