/*
 * Asks the central PostgreSQL store for row counts and hash sums by range of ids, for the digests
 * of single rows, and for whole calls to copy back. The methods splice the schema and table names
 * into the SQL, bind store, ids and day as parameters, and run it through Query, which yields
 * either a result with tuples or null and a message they put their own words before. Kept and With
 * work as a pair to leave out rows older than key.before, so that counts, sums and row lists speak
 * of the same set.
 */
#include "forward/central_digests.h"

#include <cstdlib>

#include "query/record_text.h"

namespace smdr::host {

// An empty set of rows is still a success here; null means the statement failed. The result's own
// message comes first, and the connection's stands in when there is none, as when libpq could not
// make a result at all.
PgResult CentralDigests::Query(const std::string& sql, const std::vector<std::string>& values, std::string& error) {
  PgResult result = PgExecParams(connection_, sql, values);
  if (PQresultStatus(result.get()) == PGRES_TUPLES_OK) return result;
  error = PgResultError(result.get());
  if (error.empty()) error = PgError(connection_);
  return nullptr;
}

// NULL reads as 0, which is what max() and sum() give over no rows.
static int64_t Number(const PGresult* result, int row, int column) {
  if (PQgetisnull(result, row, column)) return 0;
  return std::strtoll(PQgetvalue(result, row, column), nullptr, 10);
}

// The rows the central store's prune left, as a condition on the table's
// rows with the day as parameter $N; "" for the imports or no prune.
static std::string Kept(const KeySpan& key, int parameter) {
  // The text begins with " AND" so that it can be appended to a WHERE clause. The table is
  // recognised by its address, so key.table must point at the very object CallsDigest() or
  // RejectedDigest() returns.
  if (key.before.empty()) return "";
  const std::string day = "$" + std::to_string(parameter) + "::timestamp";
  if (key.table == &CallsDigest()) return " AND call_start >= " + day;
  if (key.table == &RejectedDigest()) return " AND received_at >= (" + day + " AT TIME ZONE 'UTC')";
  return "";
}

// The day goes last, and only when Kept wrote a condition for it, since PostgreSQL refuses a
// statement bound with more or fewer values than it has parameters. The number given to Kept must
// therefore be one more than the count of `values`: 5 after four values, 4 after three.
static std::vector<std::string> With(std::vector<std::string> values, const KeySpan& key) {
  if (!Kept(key, 1).empty()) values.push_back(key.before);
  return values;
}

bool CentralDigests::Computed(const KeySpan& key, int64_t first, int64_t last, int64_t step,
                              std::map<int64_t, RangeDigest>& buckets, std::string& error) {
  // Keys count from `first`: with first 101 and step 50, ids 101 to 150 fall in bucket 0 and id
  // 151 in bucket 1. GROUP BY returns no row for an empty bucket, so it is absent from the map,
  // not zero.
  const PgResult result = Query("SELECT (local_id - $2) / $4, count(*), sum(row_hash) FROM " + schema_ + "." +
                                    key.table->name + " WHERE store_id = $1 AND local_id BETWEEN $2 AND $3" +
                                    Kept(key, 5) + " GROUP BY 1",
                                With({key.storeId, std::to_string(first), std::to_string(last), std::to_string(step)},
                                     key),
                                error);
  if (result == nullptr) {
    error = "cannot compare the central " + std::string(key.table->name) + ": " + error;
    return false;
  }
  for (int row = 0; row < PQntuples(result.get()); ++row) {
    buckets[Number(result.get(), row, 0)] = {Number(result.get(), row, 1), Number(result.get(), row, 2)};
  }
  return true;
}

bool CentralDigests::Buckets(const KeySpan& key, int64_t first, int64_t last, int64_t step,
                             std::map<int64_t, RangeDigest>& buckets, std::string& error) {
  buckets.clear();
  // Whole ranges of calls: as the server counted them when they came.
  if (key.table == &CallsDigest() && step == kReconcileBucket && (first - 1) % step == 0) {
    // call_digests numbers its buckets from id 1, while the map's keys count from `first`. Were
    // the step 1000, ids 2001 to 4000 would give base 2 and read buckets 2 and 3, returned as 0
    // and 1: the same keys (local_id - first) / step gives.
    const int64_t base = (first - 1) / step;
    const PgResult counted = Query("SELECT bucket - $2, rows, digest FROM " + schema_ +
                                       ".call_digests WHERE store_id = $1 AND bucket BETWEEN $2 AND $3 AND rows <> 0",
                                   {key.storeId, std::to_string(base), std::to_string((last - 1) / step)}, error);
    if (counted == nullptr) {
      error = "cannot compare the central calls: " + error;
      return false;
    }
    for (int row = 0; row < PQntuples(counted.get()); ++row) {
      buckets[Number(counted.get(), row, 0)] = {Number(counted.get(), row, 1), Number(counted.get(), row, 2)};
    }
    if (key.before.empty()) return true;
    // The calls from before the prune's day (anonymised there, or sent
    // after it) are taken out of their ranges' sums, in one read of them
    // alone (their months' partitions).
    const PgResult dated = Query("SELECT (local_id - $2) / $4, count(*), sum(row_hash) FROM " + schema_ +
                                     ".calls WHERE store_id = $1 AND local_id BETWEEN $2 AND $3 AND"
                                     " call_start < $5::timestamp GROUP BY 1",
                                 {key.storeId, std::to_string(first), std::to_string(last), std::to_string(step),
                                  key.before},
                                 error);
    if (dated == nullptr) {
      error = "cannot compare the central calls: " + error;
      return false;
    }
    for (int row = 0; row < PQntuples(dated.get()); ++row) {
      const int64_t bucket = Number(dated.get(), row, 0);
      // A bucket stored with 1000 rows, 300 of them older than the day, ends at 700 with those 300
      // hashes taken off its sum.
      RangeDigest& digest = buckets[bucket];
      digest.rows -= Number(dated.get(), row, 1);
      digest.sum -= Number(dated.get(), row, 2);
      // A bucket with nothing left must vanish, as Computed would not list it either.
      if (digest.rows == 0) buckets.erase(bucket);
    }
    return true;
  }
  // Other tables, other steps and a `first` off a bucket's edge have no stored sums to use, so the
  // rows themselves are read.
  return Computed(key, first, last, step, buckets, error);
}

bool CentralDigests::Rows(const KeySpan& key, int64_t first, int64_t last, std::vector<RowDigests>& rows,
                          std::string& error) {
  rows.clear();
  // The selected columns fill RowDigests by position, so their order must follow its fields.
  const PgResult result = Query("SELECT local_id, row_hash, " + CentralDigestSql(*key.table, true) + " FROM " +
                                    schema_ + "." + key.table->name +
                                    " WHERE store_id = $1 AND local_id BETWEEN $2 AND $3" + Kept(key, 4) +
                                    " ORDER BY local_id",
                                With({key.storeId, std::to_string(first), std::to_string(last)}, key), error);
  if (result == nullptr) {
    error = "cannot compare the central " + std::string(key.table->name) + ": " + error;
    return false;
  }
  for (int row = 0; row < PQntuples(result.get()); ++row) {
    rows.push_back({Number(result.get(), row, 0), Number(result.get(), row, 1), Number(result.get(), row, 2)});
  }
  return true;
}

bool CentralDigests::Count(const KeySpan& key, int64_t first, int64_t last, int64_t& rows, std::string& error) {
  const PgResult result = Query("SELECT count(*) FROM " + schema_ + "." + key.table->name +
                                    " WHERE store_id = $1 AND local_id BETWEEN $2 AND $3" + Kept(key, 4),
                                With({key.storeId, std::to_string(first), std::to_string(last)}, key), error);
  if (result == nullptr) {
    error = "cannot count the central " + std::string(key.table->name) + ": " + error;
    return false;
  }
  // count(*) without GROUP BY returns exactly one row, even over no rows, so row 0 exists.
  rows = Number(result.get(), 0, 0);
  return true;
}

// Unlike the other reads by key, this one ignores key.before: the highest id counts even when its
// row is older than the prune's day. `last` is 0 when the store has no rows.
bool CentralDigests::LastId(const KeySpan& key, int64_t& last, std::string& error) {
  const PgResult result =
      Query("SELECT max(local_id) FROM " + schema_ + "." + key.table->name + " WHERE store_id = $1", {key.storeId},
            error);
  if (result == nullptr) {
    error = "cannot read the central " + std::string(key.table->name) + ": " + error;
    return false;
  }
  last = Number(result.get(), 0, 0);
  return true;
}

bool CentralDigests::DescribeCall(const std::string& storeId, int64_t localId, std::string& text,
                                  std::string& error) {
  // format() writes a NULL column as empty text, so a call with missing fields is still described.
  const PgResult result =
      Query("SELECT format('%s %s, extension %s, number %s, %s s, %s pulses, kind %s, site %s', call_date,"
            " to_char(call_start, 'HH24:MI:SS'), extension, dialed_number, duration_s, pulses, call_kind, site) FROM " +
                schema_ + ".calls WHERE store_id = $1 AND local_id = $2",
            {storeId, std::to_string(localId)}, error);
  if (result == nullptr) {
    error = "cannot read the central call: " + error;
    return false;
  }
  // A call that is not there is no failure: `text` is empty and the answer true.
  text = PQntuples(result.get()) > 0 ? ShownText(PQgetvalue(result.get(), 0, 0)) : "";
  return true;
}

bool CentralDigests::ForEachCall(const std::string& storeId, const IdRange& range, const std::string& before,
                                 const std::function<bool(const PGresult* page, int row)>& each, std::string& error) {
  // In pages, so that memory stays flat whatever a restore lost.
  static constexpr int64_t kPage = 1000;
  // Pages are cut by id, not by row count: 1 to 2500 is read as 1-1000, 1001-2000 and 2001-2500,
  // and gaps in the ids make a page shorter or empty. A range whose first id is above its last
  // runs no query.
  for (int64_t from = range.first; from <= range.last; from += kPage) {
    // The column order is what `each` relies on and must stay in step with kCentralCallColumns.
    // Extension and dialled number come from their bytes column when it is set, else from the text
    // encoded as UTF-8. An empty `before` becomes -infinity and so sets no lower bound.
    const PgResult result = Query(
        "SELECT local_id, to_char(call_date, 'YYYY-MM-DD'), to_char(call_start, 'YYYY-MM-DD HH24:MI:SS'),"
        " duration_s, COALESCE(extension_bytes, convert_to(extension, 'UTF8')), pulses,"
        " COALESCE(dialed_number_bytes, convert_to(dialed_number, 'UTF8')), call_kind, reserved1, reserved2, source,"
        " to_char(received_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), site, destination, class,"
        " cost_cents, tariff_id FROM " +
            schema_ + ".calls WHERE store_id = $1 AND local_id BETWEEN $2 AND $3 AND call_start >="
                      " COALESCE(NULLIF($4::text, '')::timestamp, '-infinity') ORDER BY local_id",
        {storeId, std::to_string(from), std::to_string(std::min(range.last, from + kPage - 1)), before}, error);
    if (result == nullptr) {
      error = "cannot read the central calls: " + error;
      return false;
    }
    for (int row = 0; row < PQntuples(result.get()); ++row) {
      // The page is freed after its last row, so `each` must copy what it keeps. Its false stops
      // the walk at once, with `error` left as it is here.
      if (!each(result.get(), row)) return false;
    }
  }
  return true;
}

bool CentralDigests::PrunedBefore(std::string& calls, std::string& rejected, std::string& error) {
  // Cleared first, because a kind without a row in pruned_before gets no assignment below and must
  // read as "".
  calls.clear();
  rejected.clear();
  // Every kind but 'rejected' counts towards the calls, and the latest day wins: kinds pruned to 1
  // January and 1 March give 1 March.
  const PgResult result = Query("SELECT CASE WHEN kind = 'rejected' THEN 'rejected' ELSE 'calls' END,"
                                " to_char(max(before), 'YYYY-MM-DD HH24:MI:SS') FROM " + schema_ +
                                ".pruned_before GROUP BY 1",
                                {}, error);
  if (result == nullptr) {
    error = "cannot read how far the central store was pruned: " + error;
    return false;
  }
  for (int row = 0; row < PQntuples(result.get()); ++row) {
    (std::string(PQgetvalue(result.get(), row, 0)) == "rejected" ? rejected : calls) = PQgetvalue(result.get(), row, 1);
  }
  return true;
}

bool CentralDigests::Utf8(bool& utf8, std::string& error) {
  const PgResult result = Query("SELECT current_setting('server_encoding')", {}, error);
  if (result == nullptr) {
    error = "cannot read the server's encoding: " + error;
    return false;
  }
  // PostgreSQL reports this encoding as "UTF8", without a hyphen, so the comparison is exact.
  utf8 = std::string(PQgetvalue(result.get(), 0, 0)) == "UTF8";
  return true;
}

}  // namespace smdr::host
