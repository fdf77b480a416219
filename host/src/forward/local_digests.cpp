/*
 * Computes from the local SQLite database what a reconcile compares with the central store. A
 * table's ids are first split into spans by the store id their rows go under, the spans are told
 * what pruning took, and each span is then asked for digests, counts or last ids. Most of these
 * questions share one generated row query with numbered parameters, so the code that builds it and
 * the code that binds it must change together. Digests of whole id ranges are cached in
 * forward_digests, and a difference found in the end can be turned back into rows that wait to be
 * sent.
 */
#include "forward/local_digests.h"

#include <algorithm>
#include <cstdint>
#include <set>

#include "query/record_text.h"
#include "store/statement.h"

namespace smdr::host {

// The code below tells tables apart by the address of this result, as in `key.table ==
// &CallsDigest()`, so each kind must keep giving the same object.
const DigestedTable& DigestOf(KeyedTable table) {
  switch (table) {
    case KeyedTable::kCalls: return CallsDigest();
    case KeyedTable::kRejected: return RejectedDigest();
    case KeyedTable::kImports: return ImportsDigest();
  }
  return CallsDigest();
}

// The site a row goes under centrally: its own, or the fallback site when it was stored without
// one. The alias c and the number ?4 must match KeyRows and Bind.
static const char kSite[] = "CASE WHEN c.site = '' THEN ?4 ELSE c.site END";

// The column the central store's prune goes by, of the calls or the
// rejected lines; none for the imports.
static const char* DatedColumn(const KeySpan& key) {
  if (key.table == &CallsDigest()) return "c.call_start";
  if (key.table == &RejectedDigest()) return "c.received_at";
  return nullptr;
}

// ?9: the central store's prune's day as the column holds it (a rejected
// line's reception in UTC, "YYYY-MM-DDTHH:MM:SSZ").
static std::string LocalBefore(const KeySpan& key) {
  // The columns are compared as text, so the form must match character by character: "2024-05-01
  // 00:00:00" becomes "2024-05-01T00:00:00Z". With the space left in, which sorts before T, a
  // reception at any time of that day would count as later.
  if (key.before.empty() || key.table != &RejectedDigest()) return key.before;
  std::string utc = key.before;
  if (utc.size() > 10) utc[10] = 'T';
  return utc + "Z";
}

// The rows the central store's prune took (`dated`), or those it left.
static std::string DatedFilter(const KeySpan& key, bool dated) {
  const char* column = DatedColumn(key);
  // Without a dated column or a prune day no row counts as taken: the dated query gets a condition
  // that matches nothing, the other one no filter. A row exactly on the limit counts as left.
  if (column == nullptr || key.before.empty()) return dated ? " AND 0" : "";
  return std::string(" AND ") + column + (dated ? " < ?9" : " >= ?9");
}

// With ids up to 100 keyed by site and one epoch ending at 250, this gives a span over 1 to 100
// for each site, one over 101 to 250, and an open one from 251 for the current store id. `after`
// is exclusive and `upTo` inclusive, so neighbouring spans share no id.
bool ReadKeySpans(sqlite3* db, const StoreIdentity& identity, KeyedTable table, const std::string& fallbackSite,
                  std::vector<KeySpan>& spans, std::string& error) {
  spans.clear();
  const DigestedTable& digest = DigestOf(table);
  const int64_t siteKeyedTo = identity.SiteKeyedTo(table);
  if (siteKeyedTo > 0) {
    // Rows without a site fall in with the fallback site here as they do in kSite; otherwise a
    // site stored in both forms would get two spans or miss rows.
    Statement sites(db, std::string("SELECT DISTINCT CASE WHEN site = '' THEN ?1 ELSE site END FROM ") +
                            digest.name + " WHERE id <= ?2");
    if (!sites.ok()) {
      error = "cannot read the sites of the " + std::string(digest.name) + ": " + sites.error();
      return false;
    }
    sites.Bind(fallbackSite).Bind(siteKeyedTo);
    Statement::Step step = Statement::Step::kRow;
    while ((step = sites.Next()) == Statement::Step::kRow) {
      KeySpan span;
      span.table = &digest;
      span.site = std::string(sites.Text(0));
      span.storeId = SiteKey(*span.site);
      span.upTo = siteKeyedTo;
      span.ownsAll = false;
      spans.push_back(std::move(span));
    }
    if (step != Statement::Step::kDone) {
      error = "cannot read the sites of the " + std::string(digest.name) + ": " + sites.error();
      return false;
    }
  }
  int64_t after = siteKeyedTo;
  for (const StoreEpoch& epoch : identity.epochs) {
    KeySpan span;
    span.table = &digest;
    span.storeId = epoch.storeId;
    span.after = after;
    // An epoch that ends before the previous one gets an empty span, not one reaching backwards:
    // after 250, an end of 200 gives 251 to 250, which matches no row.
    span.upTo = std::max(after, epoch.To(table));
    after = *span.upTo;
    spans.push_back(std::move(span));
  }
  KeySpan now;
  now.table = &digest;
  now.storeId = identity.storeId;
  // No upper bound is set, so rows stored from now on belong to this span.
  now.after = after;
  now.current = true;
  spans.push_back(std::move(now));
  return true;
}

// Joins ranges that overlap or touch: 1 to 5, 6 to 9 and 20 to 22 become 1 to 9 and 20 to 22. The
// third field is reset to 0.
static void Merge(std::vector<IdRange>& ranges) {
  std::sort(ranges.begin(), ranges.end(), [](const IdRange& a, const IdRange& b) { return a.first < b.first; });
  std::vector<IdRange> merged;
  for (const IdRange& range : ranges) {
    if (!merged.empty() && range.first <= merged.back().last + 1) {
      merged.back().last = std::max(merged.back().last, range.last);
      continue;
    }
    merged.push_back({range.first, range.last, 0});
  }
  ranges = std::move(merged);
}

// Gives each span the central prune's day and the ids listed in pruned_ranges. The spans must all
// be of one table, since the first decides which kind is read; spans of imports are left as they
// are.
bool NotePruned(sqlite3* db, const std::string& before, std::vector<KeySpan>& spans, std::string& error) {
  if (spans.empty()) return true;
  const DigestedTable* table = spans.front().table;
  if (table == &ImportsDigest()) return true;
  std::vector<IdRange> ranges;
  Statement read(db, "SELECT first_id, last_id FROM pruned_ranges WHERE kind = ?1");
  if (!read.ok()) {
    error = "cannot read the pruned ranges: " + read.error();
    return false;
  }
  read.Bind(std::string_view(table->name));
  Statement::Step step = Statement::Step::kRow;
  while ((step = read.Next()) == Statement::Step::kRow) ranges.push_back({read.Int(0), read.Int(1), 0});
  if (step != Statement::Step::kDone) {
    error = "cannot read the pruned ranges: " + read.error();
    return false;
  }
  Merge(ranges);
  for (KeySpan& span : spans) {
    span.before = before;
    span.pruned.clear();
    const int64_t from = span.after + 1;
    const int64_t to = span.upTo.value_or(INT64_MAX);
    for (const IdRange& range : ranges) {
      // A range is cut to the span: 90 to 120 against the span 101 to 250 leaves 101 to 120.
      if (range.last < from || range.first > to) continue;
      span.pruned.push_back({std::max(range.first, from), std::min(range.last, to), 0});
    }
    // A call copied back and pruned since: under its central id.
    if (table == &CallsDigest() && !span.site && !ranges.empty()) {
      // The prune is looked up by the call's id here but noted by its id in the central store, the
      // one the span's digests go by. That id may lie outside the span's own bounds.
      Statement pulled(db, "SELECT k.local_id FROM central_keys k WHERE k.store_id = ?1 AND EXISTS (SELECT 1 FROM"
                           " pruned_ranges p WHERE p.kind = 'calls' AND p.first_id <= k.call_id AND"
                           " p.last_id >= k.call_id)");
      if (!pulled.ok()) {
        error = "cannot read the pruned ranges: " + pulled.error();
        return false;
      }
      pulled.Bind(span.storeId);
      while ((step = pulled.Next()) == Statement::Step::kRow) span.pruned.push_back({pulled.Int(0), pulled.Int(0), 0});
      if (step != Statement::Step::kDone) {
        error = "cannot read the pruned ranges: " + pulled.error();
        return false;
      }
    }
    // The copied-back ids come in no set order and may touch the ranges above, so the list is
    // sorted and joined again.
    Merge(span.pruned);
  }
  return true;
}

// Each row comes with its central id as cid and the columns in `digests`, where {id} is replaced
// by the expression for that id. ?1 and ?2 are the ids asked for cut to the span, while ?7 and ?8
// are those ids uncut: a copied-back call's central id need not lie within the span. `dated`
// chooses between the rows the central prune took and those it left.
std::string LocalDigests::KeyRows(const KeySpan& key, const std::string& digests, bool dated) const {
  const DigestedTable& table = *key.table;
  const bool calls = &table == &CallsDigest();
  std::string sql = "SELECT c.id AS cid" + digests;
  for (size_t at = 0; (at = sql.find("{id}", at)) != std::string::npos;) sql.replace(at, 4, "c.id");
  sql += std::string(" FROM ") + table.name + " c WHERE c.id BETWEEN ?1 AND ?2" + DatedFilter(key, dated);
  if (key.site) sql += std::string(" AND (") + kSite + ") = ?5";
  // A copied-back call also has a row in calls. Without this condition it would be counted under
  // its local id too, which is not its key centrally.
  if (calls) sql += " AND NOT EXISTS (SELECT 1 FROM central_keys k WHERE k.call_id = c.id)";
  // Calls copied back from the central store go under their key there.
  if (calls && !key.site) {
    std::string pulled = digests;
    for (size_t at = 0; (at = pulled.find("{id}", at)) != std::string::npos;) pulled.replace(at, 4, "k.local_id");
    sql += " UNION ALL SELECT k.local_id" + pulled +
           " FROM central_keys k JOIN calls c ON c.id = k.call_id WHERE k.store_id = ?6 AND k.local_id BETWEEN ?7"
           " AND ?8" + DatedFilter(key, dated);
  }
  return sql;
}

// Binds the parameters the statement has, in the order KeyRows numbers
// them: the ids of the key's own range, the step, the fallback site, the
// site, the store id, the ids asked for, the central store's prune's day.
bool LocalDigests::Bind(Statement& statement, const KeySpan& key, int64_t first, int64_t last, int64_t step) const {
  // SQLite's parameter count is the highest number used, so a statement with only ?1, ?2 and ?9
  // still gets all nine values. The order of `values` is therefore the numbering, and a new
  // parameter belongs at its end.
  if (!statement.ok()) return false;
  // Asking for 1 to 1000 of the span 101 to 250 binds ?1 = 101 and ?2 = 250, while ?7 and ?8 stay
  // 1 and 1000.
  const int64_t rangeFirst = std::max(first, key.after + 1);
  const int64_t rangeLast = key.upTo ? std::min(last, *key.upTo) : last;
  const std::vector<SqlValue> values = {rangeFirst, rangeLast, step, fallbackSite_, key.site.value_or(""),
                                        key.storeId, first, last, LocalBefore(key)};
  const int count = std::min<int>(statement.ParameterCount(), static_cast<int>(values.size()));
  for (int i = 0; i < count; ++i) statement.BindValue(values[static_cast<size_t>(i)]);
  return true;
}

// The list begins with a comma because it continues the SELECT c.id AS cid of KeyRows. The aliases
// d and i are the names Compute and Rows read.
static std::string Digests(const KeySpan& key, bool both) {
  const std::string full = LocalDigestSql(*key.table, "c", "{id}", kSite, false);
  if (!both) return ", " + full + " AS d";
  return ", " + full + " AS d, " + LocalDigestSql(*key.table, "c", "{id}", kSite, true) + " AS i";
}

bool LocalDigests::Buckets(const KeySpan& key, int64_t first, int64_t last, int64_t step,
                           std::map<int64_t, RangeDigest>& buckets, std::string& error) {
  // Kept ranges are numbered from id 1, so they serve only requests with their own step that begin
  // on a border: if the step were 100, first = 101 would qualify and first = 151 would be
  // computed.
  if (step == kReconcileBucket && (first - 1) % step == 0) return KeptBuckets(key, first, last, buckets, error);
  return Compute(key, first, last, step, buckets, error);
}

static bool Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// The whole ranges of ids, from the ones kept and, for the rest, computed
// in runs. All in one read of the database, so that a range kept is one
// that no change has touched since it was computed.
bool LocalDigests::KeptBuckets(const KeySpan& key, int64_t first, int64_t last,
                               std::map<int64_t, RangeDigest>& buckets, std::string& error) {
  buckets.clear();
  // A plain BEGIN takes no write lock; the first SELECT fixes the state that all later reads here
  // see. The connection must not be in a transaction already, as SQLite refuses a nested BEGIN.
  if (!Exec(db_, "BEGIN")) {
    error = std::string("cannot read the digests: ") + sqlite3_errmsg(db_);
    return false;
  }
  const int64_t step = kReconcileBucket;
  const int64_t base = (first - 1) / step;  // the first range's number, counted from id 1
  // If the step were 100, ids 101 to 350 would give base 1 and count 3, the last range being cut
  // short at 350.
  const int64_t count = (last - first) / step + 1;
  // Indexed from 0 at `first`, as Compute numbers its ranges; the table holds the number counted
  // from id 1, hence the subtraction of ?3.
  std::map<int64_t, RangeDigest> kept;
  Statement read(db_, "SELECT bucket - ?3, rows, digest FROM forward_digests WHERE tbl = ?1 AND store_id = ?2"
                      " AND bucket BETWEEN ?3 AND ?4");
  bool ok = read.ok();
  if (ok) read.Bind(std::string_view(key.table->name)).Bind(key.storeId).Bind(base).Bind(base + count - 1);
  Statement::Step next = Statement::Step::kRow;
  while (ok && (next = read.Next()) == Statement::Step::kRow) kept[read.Int(0)] = {read.Int(1), read.Int(2)};
  ok = ok && next == Statement::Step::kDone;
  // A range holding rows the central store's prune took is computed
  // without them, and not kept: the next prune there moves the day.
  std::set<int64_t> dated;
  if (ok && !key.before.empty() && DatedColumn(key) != nullptr) {
    // Dividing by the same step from the same first id gives the indexes used in `kept`, so the
    // two can be matched directly.
    Statement old(db_, "SELECT DISTINCT (cid - ?7) / ?3 FROM (" + KeyRows(key, "", true) + ")");
    ok = Bind(old, key, first, last, step);
    while (ok && (next = old.Next()) == Statement::Step::kRow) dated.insert(old.Int(0));
    ok = ok && next == Statement::Step::kDone;
    for (const int64_t bucket : dated) kept.erase(bucket);
  }
  // The ids taken so far: a range up to them gets no new row.
  int64_t closedTo = 0;
  if (ok) {
    // The upper bound is lifted because ids beyond the span count as taken too. With a step of
    // 100, a span ending at 250 in a table that has reached 400 can have its range 201 to 300
    // kept; with the bound left on, that range would never count as closed.
    KeySpan all = key;
    all.upTo.reset();
    ok = LastId(all, closedTo, error);
  }
  std::map<int64_t, RangeDigest> computed;
  // Neighbouring ranges that are not kept are computed by one query: of five ranges with 0 and 3
  // kept, 1 and 2 form one run and 4 another.
  for (int64_t bucket = 0; ok && bucket < count;) {
    if (kept.contains(bucket)) {
      buckets[bucket] = kept[bucket];
      ++bucket;
      continue;
    }
    int64_t end = bucket;
    while (end + 1 < count && !kept.contains(end + 1)) ++end;
    std::map<int64_t, RangeDigest> run;
    ok = Compute(key, first + bucket * step, std::min(last, first + (end + 1) * step - 1), step, run, error);
    // Compute numbers from the start of the run, so its index is added to `bucket`. A range
    // without rows gives no entry: it is missing from `buckets` and is not kept either.
    for (const auto& [index, digest] : run) {
      buckets[bucket + index] = digest;
      if (!dated.contains(bucket + index)) computed[bucket + index] = digest;
    }
    bucket = end + 1;
  }
  if (!ok) {
    // Compute and LastId set their own message; the reads made directly in this method do not.
    if (error.empty()) error = std::string("cannot read the digests: ") + sqlite3_errmsg(db_);
    Exec(db_, "ROLLBACK");
    return false;
  }
  if (keep_ && Keep(key, base, computed, std::min(closedTo, last))) return true;
  // Failing to keep digests is no failure of the read: `buckets` is complete, and only the open
  // transaction has to be ended.
  Exec(db_, "ROLLBACK");
  return true;
}

// Keeps the digests of the ranges computed whose ids are all taken, in the
// read they were computed in; when a writer came first, nothing is kept
// this time (and no one waits for it).
bool LocalDigests::Keep(const KeySpan& key, int64_t base, const std::map<int64_t, RangeDigest>& computed,
                        int64_t closedTo) {
  const int64_t step = kReconcileBucket;
  // A call copied back counts in its central id's range, which what drops
  // kept digests (by the local id) does not find: such a key's ranges are
  // not kept.
  if (key.table == &CallsDigest()) {
    Statement pulled(db_, "SELECT EXISTS (SELECT 1 FROM central_keys WHERE store_id = ?1)");
    // A failed query is treated like a copied-back call: nothing is kept, and the caller rolls
    // back.
    if (!pulled.ok() || pulled.Bind(key.storeId).Next() != Statement::Step::kRow || pulled.Int(0) != 0) return false;
  }
  // The first INSERT turns the read transaction into a writing one, which fails at once if another
  // connection holds the lock. No return may come between here and the restored timeout below, or
  // later statements on this connection would not wait either.
  sqlite3_busy_timeout(db_, 0);
  bool ok = true;
  {
    Statement keep(db_, "INSERT OR REPLACE INTO forward_digests (tbl, store_id, bucket, rows, digest)"
                        " VALUES (?1, ?2, ?3, ?4, ?5)");
    ok = keep.ok();
    for (const auto& [bucket, digest] : computed) {
      if (!ok) break;
      // The left side is the last id of the range. With a step of 100, base 1 and ids taken up to
      // 350, bucket 1 ends at 300 and is kept, while bucket 2 ends at 400 and could still get
      // rows.
      if ((base + bucket + 1) * step > closedTo) continue;
      keep.Bind(std::string_view(key.table->name)).Bind(key.storeId).Bind(base + bucket).Bind(digest.rows);
      ok = keep.Bind(digest.sum).Run();
      keep.Reset();
    }
  }
  // When the COMMIT fails the transaction may still be open; the false returned makes the caller
  // roll it back.
  ok = ok && Exec(db_, "COMMIT");
  sqlite3_busy_timeout(db_, busyTimeoutMs_);
  return ok;
}

bool LocalDigests::Compute(const KeySpan& key, int64_t first, int64_t last, int64_t step,
                           std::map<int64_t, RangeDigest>& buckets, std::string& error) {
  buckets.clear();
  // Ranges are counted from `first`: with first = 101 and a step of 100, id 250 falls in (250 -
  // 101) / 100 = 1. The digests are summed, so the order in which rows are read does not matter.
  Statement statement(db_, "SELECT (cid - ?7) / ?3, count(*), sum(d) FROM (" + KeyRows(key, Digests(key, false)) +
                               ") GROUP BY 1");
  if (!Bind(statement, key, first, last, step)) {
    error = "cannot compare the " + std::string(key.table->name) + ": " + statement.error();
    return false;
  }
  Statement::Step next = Statement::Step::kRow;
  while ((next = statement.Next()) == Statement::Step::kRow) {
    buckets[statement.Int(0)] = {statement.Int(1), statement.Int(2)};
  }
  if (next == Statement::Step::kDone) return true;
  error = "cannot compare the " + std::string(key.table->name) + ": " + statement.error();
  return false;
}

bool LocalDigests::Rows(const KeySpan& key, int64_t first, int64_t last, std::vector<RowDigests>& rows,
                        std::string& error) {
  rows.clear();
  // The rows of the span and the copied-back calls come from two halves of a UNION ALL, so only
  // the outer ORDER BY puts them in one sequence by central id.
  Statement statement(db_, "SELECT cid, d, i FROM (" + KeyRows(key, Digests(key, true)) + ") ORDER BY cid");
  if (!Bind(statement, key, first, last, 1)) {
    error = "cannot compare the " + std::string(key.table->name) + ": " + statement.error();
    return false;
  }
  Statement::Step next = Statement::Step::kRow;
  while ((next = statement.Next()) == Statement::Step::kRow) {
    rows.push_back({statement.Int(0), statement.Int(1), statement.Int(2)});
  }
  if (next == Statement::Step::kDone) return true;
  error = "cannot compare the " + std::string(key.table->name) + ": " + statement.error();
  return false;
}

bool LocalDigests::Count(const KeySpan& key, int64_t first, int64_t last, int64_t& rows, std::string& error) {
  // No digest columns are asked for, so counting does not compute any.
  Statement statement(db_, "SELECT count(*) FROM (" + KeyRows(key, "") + ")");
  if (!Bind(statement, key, first, last, 1) || statement.Next() != Statement::Step::kRow) {
    error = "cannot count the " + std::string(key.table->name) + ": " + statement.error();
    return false;
  }
  rows = statement.Int(0);
  return true;
}

// The highest id under the key, including copied-back calls whatever the span's bounds. The site
// is not looked at, so for a site's span the id may be that of another site's row. The parameters
// have their own numbering here, apart from that of KeyRows.
bool LocalDigests::LastId(const KeySpan& key, int64_t& last, std::string& error) {
  last = 0;
  std::string sql = std::string("SELECT max(id) FROM ") + key.table->name + " WHERE id > ?1";
  // Without an upper bound ?2 is bound to 0, so the condition holds for any row and the numbering
  // stays the same.
  sql += key.upTo ? " AND id <= ?2" : " AND ?2 IS NOT NULL";
  const bool calls = key.table == &CallsDigest();
  if (calls) sql += " UNION ALL SELECT max(local_id) FROM central_keys WHERE store_id = ?3";
  Statement statement(db_, sql);
  if (!statement.ok()) {
    error = "cannot read the last id of the " + std::string(key.table->name) + ": " + statement.error();
    return false;
  }
  const std::vector<SqlValue> values = {key.after, key.upTo.value_or(0), key.storeId};
  for (int i = 0; i < statement.ParameterCount(); ++i) statement.BindValue(values[static_cast<size_t>(i)]);
  Statement::Step next = Statement::Step::kRow;
  while ((next = statement.Next()) == Statement::Step::kRow) last = std::max(last, statement.Int(0));
  if (next == Statement::Step::kDone) return true;
  error = "cannot read the last id of the " + std::string(key.table->name) + ": " + statement.error();
  return false;
}

// Counts the rows marked forwarded that the central store lacks or holds with other costs; with
// `mark` it clears their marks, so that they are sent again. Both forms share their conditions and
// so pick the same rows. `rows` is added to, not reset, and a failure midway leaves the earlier
// ranges updated unless the caller holds a transaction.
bool LocalDigests::WronglyForwarded(const KeyDifference& difference, bool mark, int64_t& rows, std::string& error) {
  const KeySpan& key = difference.key;
  const std::string table = key.table->name;
  const bool calls = key.table == &CallsDigest();
  const std::string verb = mark ? "UPDATE " + table + " AS c SET forwarded = 0" : "SELECT count(*) FROM " + table + " c";
  // Nothing a prune took, here or there, is sent again.
  const std::string kept = DatedFilter(key, false) + " AND NOT EXISTS (SELECT 1 FROM pruned_ranges p WHERE p.kind = '" +
                           table + "' AND p.first_id <= c.id AND p.last_id >= c.id)";
  // Rows whose mark is already 0 wait to be sent anyway and are left out of the count.
  std::string own = verb + " WHERE c.id BETWEEN ?1 AND ?2 AND c.forwarded <> 0" + kept;
  if (key.site) own += std::string(" AND (") + kSite + ") = ?5";
  if (calls) own += " AND NOT EXISTS (SELECT 1 FROM central_keys k WHERE k.call_id = c.id)";
  // The difference names central ids, so a copied-back call is found through central_keys and its
  // mark changed under its local id.
  const std::string pulled = std::string(mark ? "UPDATE calls AS c SET forwarded = 0"
                                              : "SELECT count(*) FROM calls c") +
                             " WHERE c.forwarded <> 0 AND c.id IN (SELECT call_id FROM central_keys WHERE store_id = ?6"
                             " AND local_id BETWEEN ?7 AND ?8)" + kept;
  std::vector<IdRange> ranges = difference.onlyLocal;
  // A row with other costs becomes a range of one id, so both kinds of difference run through the
  // same statements.
  for (const int64_t id : difference.otherCost) ranges.push_back({id, id, 1});
  for (const IdRange& range : ranges) {
    for (const std::string* sql : {static_cast<const std::string*>(&own), &pulled}) {
      // Copied-back calls are looked up by store id, as in KeyRows: not for the other tables, nor
      // for a key that goes by site.
      if (sql == &pulled && (!calls || key.site)) continue;
      Statement statement(db_, *sql);
      if (!Bind(statement, key, range.first, range.last, 1)) {
        error = "cannot read the forwarded marks of the " + table + ": " + statement.error();
        return false;
      }
      const Statement::Step step = statement.Next();
      if (step == Statement::Step::kFailed) {
        error = "cannot read the forwarded marks of the " + table + ": " + statement.error();
        return false;
      }
      rows += mark ? sqlite3_changes(db_) : statement.Int(0);
    }
  }
  return true;
}

// An id with no row under the key is not a failure: the result is true and `text` stays as the
// caller passed it.
bool LocalDigests::DescribeCall(const KeySpan& key, int64_t id, std::string& text, std::string& error) {
  // Counting from 1, character 12 is where the time begins: a start of "2024-05-01 08:30:00" gives
  // "08:30:00".
  const std::string columns = std::string(", c.call_date, substr(c.call_start, 12), c.extension, c.dialed_number,"
                                          " c.duration_s, c.pulses, c.call_kind, ") + kSite;
  // The id is passed as both ends of the range, so ?8 is the id itself; it is the central one,
  // which for a copied-back call differs from the id in calls.
  Statement statement(db_, "SELECT * FROM (" + KeyRows(key, columns) + ") WHERE cid = ?8");
  if (!Bind(statement, key, id, id, 1)) {
    error = "cannot read the call: " + statement.error();
    return false;
  }
  const Statement::Step step = statement.Next();
  if (step == Statement::Step::kRow) {
    // The PBX's bytes as a terminal may show them.
    text = ShownText(statement.Text(1)) + " " + ShownText(statement.Text(2)) + ", extension " +
           ShownPbx(statement.Text(3)) + ", number " + ShownPbx(statement.Text(4)) + ", " +
           std::to_string(statement.Int(5)) + " s, " + std::to_string(statement.Int(6)) + " pulses, kind " +
           std::to_string(statement.Int(7)) + ", site " + ShownText(statement.Text(8));
  }
  if (step != Statement::Step::kFailed) return true;
  error = "cannot read the call: " + statement.error();
  return false;
}

}  // namespace smdr::host
