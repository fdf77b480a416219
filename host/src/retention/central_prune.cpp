/*
 * Prunes the central store over one connection and inside one transaction. PruneCentral sends its
 * statements through Session, and a step that fails once the connection is ready returns through
 * Fail, which rolls everything back. A pruning step counts its rows before it writes, with the
 * same condition, so a dry run takes the same path, skips the writes and still fills the counts.
 * ReadMonths supplies the partitions, which decide whether old calls go by a dropped table or by a
 * DELETE.
 */
#include "retention/central_prune.h"

#include <vector>

#include "dates/iso_date.h"
#include "forward/central_connection.h"
#include "forward/central_schema.h"
#include "people/people_store.h"
#include "people/sessions.h"

namespace smdr::host::retention {

namespace {

// Borrows the connection, which must stay open as long as the session is used. Values go as $1, $2
// parameters; schema and table names cannot, so callers quote them into the SQL.
class Session {
 public:
  explicit Session(PGconn* connection) : connection_(connection) {}

  // The statement's result; false with `error` set when it failed.
  bool Run(const std::string& sql, const std::vector<std::string>& values, PgResult& result, std::string& error) {
    // The pointers refer to the strings in `values`, which therefore has to stay unchanged until
    // the statement has run.
    std::vector<const char*> pointers;
    for (const std::string& value : values) pointers.push_back(value.c_str());
    // No parameter types are given, so the server infers them or follows casts such as
    // $1::timestamp. The final 0 asks for results as text, which Count parses.
    result.reset(PQexecParams(connection_, sql.c_str(), static_cast<int>(pointers.size()), nullptr, pointers.data(),
                              nullptr, nullptr, 0));
    const ExecStatusType status = PQresultStatus(result.get());
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return true;
    error = PgResultError(result.get());
    // A result may carry no message, for instance when libpq could not make one; the connection's
    // message stands in.
    if (error.empty()) error = PgError(connection_);
    return false;
  }
  bool Run(const std::string& sql, const std::vector<std::string>& values, std::string& error) {
    PgResult ignored;
    return Run(sql, values, ignored, error);
  }
  // The first column of the first row as a number (a count).
  bool Count(const std::string& sql, const std::vector<std::string>& values, int64_t& count, std::string& error) {
    PgResult result;
    if (!Run(sql, values, result, error)) return false;
    // No row, or a NULL in it, counts as 0.
    count = PQntuples(result.get()) > 0 && !PQgetisnull(result.get(), 0, 0) ? std::stoll(PQgetvalue(result.get(), 0, 0)) : 0;
    return true;
  }
  // The rows affected by a write.
  bool Changed(const std::string& sql, const std::vector<std::string>& values, int64_t& count, std::string& error) {
    PgResult result;
    if (!Run(sql, values, result, error)) return false;
    count = std::stoll(PQcmdTuples(result.get()));
    return true;
  }

 private:
  PGconn* connection_;
};

// Covers `first` up to but not including `next`. Both are YYYY-MM-DD, so comparing them as strings
// orders them by date.
struct Month {
  std::string table;  // calls_YYYY_MM
  std::string first;  // YYYY-MM-01
  std::string next;   // the next month's first day
};

// The partitions add_call_month made, by their names.
bool ReadMonths(Session& session, const std::string& schema, std::vector<Month>& months, std::string& error) {
  PgResult result;
  // to_regclass gives NULL for a table that does not exist, so the answer is then no months
  // instead of an error.
  if (!session.Run("SELECT c.relname FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid WHERE i.inhparent ="
                   " to_regclass($1) ORDER BY c.relname",
                   {schema + ".calls"}, result, error)) {
    return false;
  }
  for (int row = 0; row < PQntuples(result.get()); ++row) {
    const std::string name = PQgetvalue(result.get(), row, 0);
    // calls_YYYY_MM
    if (name.size() != 13 || !name.starts_with("calls_")) continue;
    // For calls_2024_12 this gives 2024-12-01, and `next` becomes 2025-01-01.
    const std::string first = name.substr(6, 4) + "-" + name.substr(11, 2) + "-01";
    const auto day = ParseIsoDate(first);
    // A name of the right length may still hold no date: calls_default gives "defa-lt-01". Such a
    // partition is left out, so it is never dropped.
    if (!day) continue;
    const CivilDay next = day->month == 12 ? CivilDay{day->year + 1, 1, 1} : CivilDay{day->year, day->month + 1, 1};
    months.push_back({name, first, IsoDateText(next)});
  }
  return true;
}

// Puts the failed step in front of the server's message and returns false for the caller to pass
// on. The rollback gets a string of its own, so that its outcome cannot overwrite `error`.
bool Fail(Session& session, const std::string& what, std::string& error) {
  error = what + ": " + error;
  std::string ignored;
  session.Run("ROLLBACK", {}, ignored);
  return false;
}

}  // namespace

bool PruneCentral(const CentralSource& source, const PruneOrder& order, PruneCounts& counts, std::string& error) {
  counts = PruneCounts();
  PgConnection connection = OpenCentral(source.conninfo, source.passwordFile, error);
  if (connection == nullptr || !PrepareCentral(connection.get(), source.schema, error)) return false;
  Session session(connection.get());
  const std::string schema = QuotedName(source.schema);
  // The advisory lock below lasts until its transaction ends; without BEGIN it would be released
  // as soon as its own statement finished.
  if (!session.Run("BEGIN", {}, error)) return Fail(session, "cannot start the prune", error);
  // No forward makes a month's partition while this one drops months.
  if (!session.Run("SELECT pg_advisory_xact_lock(hashtext('smdr-host calls month'))", {}, error)) {
    return Fail(session, "cannot lock the months", error);
  }
  const std::string before = order.before;
  // With no day, calls and rejected lines are left alone, but the access log and the sessions are
  // still handled below.
  if (!before.empty()) {
    std::vector<Month> months;
    if (!ReadMonths(session, schema, months, error)) return Fail(session, "cannot read the months", error);
    int64_t count = 0;
    if (order.anonymise) {
      const std::string masked = schema + ".masked_number(dialed_number, $2::integer)";
      // Numbers that masking would not change are neither counted nor written, and nor are NULL
      // ones, as a comparison with NULL is not true.
      const std::string which = " FROM " + schema + ".calls WHERE call_start < $1::timestamp AND dialed_number <> " + masked;
      const std::vector<std::string> values = {before, std::to_string(order.anonymiseDigits)};
      if (!session.Count("SELECT COUNT(*)" + which, values, counts.callsAnonymised, error)) {
        return Fail(session, "cannot read the calls", error);
      }
      if (!order.dryRun && !session.Run("UPDATE " + schema + ".calls SET dialed_number = " + masked +
                                            ", dialed_number_bytes = NULL WHERE call_start < $1::timestamp AND"
                                            " dialed_number <> " + masked,
                                        values, error)) {
        return Fail(session, "cannot anonymise the calls", error);
      }
    } else {
      for (const Month& month : months) {
        // With `before` 2024-03-15, April is passed over here, February (next 2024-03-01) is
        // dropped whole, and March loses only its calls up to the 14th.
        if (month.first >= before) continue;
        const std::string table = schema + "." + QuotedName(month.table);
        if (month.next <= before) {
          if (!session.Count("SELECT COUNT(*) FROM " + table, {}, count, error)) {
            return Fail(session, "cannot read " + month.table, error);
          }
          counts.callsDeleted += count;
          ++counts.partitionsDropped;
          // A dropped table fires no trigger: its calls leave the ranges'
          // counts and digests (the forwarder's reconcile reads them) here.
          if (!order.dryRun &&
              !session.Run("INSERT INTO " + schema + ".call_digests SELECT store_id, (local_id - 1) / 8192, -count(*),"
                           " -sum(row_hash) FROM " + table + " GROUP BY 1, 2 ON CONFLICT (store_id, bucket) DO UPDATE"
                           " SET rows = call_digests.rows + EXCLUDED.rows, digest = call_digests.digest +"
                           " EXCLUDED.digest",
                           {}, error)) {
            return Fail(session, "cannot count out " + month.table, error);
          }
          // Has to follow the digest statement, which still reads this table. Its buckets span
          // 8192 ids: local_id 1 to 8192 fall in bucket 0, 8193 in bucket 1.
          if (!order.dryRun && !session.Run("DROP TABLE " + table, {}, error)) {
            return Fail(session, "cannot drop " + month.table, error);
          }
          continue;
        }
        // The month the day falls in: its calls before that day.
        const std::string which = " FROM " + table + " WHERE call_start < $1::timestamp";
        if (!session.Count("SELECT COUNT(*)" + which, {before}, count, error)) {
          return Fail(session, "cannot read " + month.table, error);
        }
        counts.callsDeleted += count;
        // A DELETE does fire the triggers, so the digests need no correction here as they do for a
        // dropped month.
        if (!order.dryRun && !session.Run("DELETE" + which, {before}, error)) {
          return Fail(session, "cannot delete from " + month.table, error);
        }
      }
      // The ranges no call is left in.
      if (!order.dryRun && !session.Run("DELETE FROM " + schema + ".call_digests WHERE rows = 0", {}, error)) {
        return Fail(session, "cannot forget the emptied ranges", error);
      }
    }
    // Counts only calls from the day on, so a dry run gets the same number as a real one, and
    // masked calls are not among those kept.
    if (!session.Count("SELECT COUNT(*) FROM " + schema + ".calls WHERE call_start >= $1::timestamp", {before},
                       counts.callsKept, error)) {
      return Fail(session, "cannot count the calls", error);
    }
    // The day's start is taken in UTC whatever the connection's time zone, while call_start above
    // is compared with the plain local time.
    const std::string rejected = " FROM " + schema + ".rejected WHERE received_at < ($1::date)::timestamp AT TIME ZONE 'UTC'";
    if (!session.Count("SELECT COUNT(*)" + rejected, {before}, counts.rejectedDeleted, error) ||
        (!order.dryRun && !session.Run("DELETE" + rejected, {before}, error))) {
      return Fail(session, "cannot prune the rejected lines", error);
    }
    // Masking and deleting are noted under separate kinds, so one does not move the other's day.
    const std::string noted = order.anonymise ? "anonymised" : "calls";
    // GREATEST keeps the later day: after a prune before 2024-05-01, one before 2024-03-01 leaves
    // 2024-05-01 noted.
    if (!order.dryRun &&
        !session.Run("INSERT INTO " + schema + ".pruned_before (kind, before) VALUES ($1, $2::timestamp), ('rejected',"
                     " $2::timestamp) ON CONFLICT (kind) DO UPDATE SET before = GREATEST(" + schema +
                     ".pruned_before.before, EXCLUDED.before), pruned_at = now()",
                     {noted, before}, error)) {
      return Fail(session, "cannot note the prune", error);
    }
  }
  if (!order.auditBefore.empty()) {
    const std::string access = " FROM " + schema + ".access_log WHERE at_s < $1::bigint";
    const std::vector<std::string> values = {std::to_string(UtcSecondsOfDay(order.auditBefore))};
    if (!session.Count("SELECT COUNT(*)" + access, values, counts.accessDeleted, error) ||
        (!order.dryRun && !session.Run("DELETE" + access, values, error))) {
      return Fail(session, "cannot prune the access log", error);
    }
  }
  // Sessions past the default limits (a server's own limits end them sooner, when they are next used).
  const people::SessionLimits limits;
  const int64_t now = people::NowSeconds();
  const std::string past = " FROM " + schema + ".sessions WHERE seen_s < $1::bigint OR created_s < $2::bigint";
  // Either limit is enough to end a session. With an idle limit of 600 s and `now` at 10000, one
  // last seen at 9399 goes and one seen at 9400 stays.
  const std::vector<std::string> ends = {std::to_string(now - limits.idleSeconds),
                                         std::to_string(now - limits.lifetimeSeconds)};
  if (!session.Count("SELECT COUNT(*)" + past, ends, counts.sessionsEnded, error) ||
      (!order.dryRun && !session.Run("DELETE" + past, ends, error))) {
    return Fail(session, "cannot end the old sessions", error);
  }
  // Either ending also releases the months' lock.
  if (!session.Run(order.dryRun ? "ROLLBACK" : "COMMIT", {}, error)) return Fail(session, "cannot commit the prune", error);
  return true;
}

}  // namespace smdr::host::retention
