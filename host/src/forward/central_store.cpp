#include "forward/central_store.h"

#include "forward/central_schema.h"

namespace smdr::host {

// The columns of each staging table, in the order LocalSpool writes them.
static const char kCallColumns[] =
    "store_id, site, local_id, call_date, call_start, duration_s, extension, extension_bytes, pulses,"
    " dialed_number, dialed_number_bytes, call_kind, reserved1, reserved2, source, received_at, import_id,"
    " destination, class, cost_cents, tariff_id, direction, trunk, trunk_bytes, caller_number,"
    " caller_number_bytes, account_code, account_code_bytes, pbx_cost_cents";
static const char kRejectedColumns[] =
    "store_id, site, local_id, source, received_at, reason, log_text, line, import_id";
static const char kImportColumns[] =
    "store_id, site, local_id, source, file_size, file_sha256, file_identity, end_offset, layout, started_at,"
    " finished_at, lines_read, calls_stored, duplicates_skipped, calls_rejected, status, error";

// The rows met by a row of the batch under the same key are compared on
// what makes them the row they are; the first that differs is shown, both
// sides, and the batch is refused. The comparison is a join on the key
// columns, not a unique index: it holds whatever else the table's key
// takes in. Each query gives the store id, the local id, and the central
// and the incoming row as text.
static std::string CallConflict(const std::string& schema) {
  static const char kCall[] =
      "format('%s %s, extension %s, number %s, %s s, %s pulses, kind %s, site %s', {t}.call_date,"
      " to_char({t}.call_start, 'HH24:MI:SS'), {t}.extension, {t}.dialed_number, {t}.duration_s, {t}.pulses,"
      " {t}.call_kind, {t}.site)";
  auto described = [](const char* table) {
    std::string text = kCall;
    for (size_t at = 0; (at = text.find("{t}", at)) != std::string::npos;) text.replace(at, 3, table);
    return text;
  };
  return "SELECT s.store_id, s.local_id, " + described("c") + ", " + described("s") + " FROM smdr_calls_in s JOIN " +
         schema + ".calls c ON c.store_id = s.store_id AND c.local_id = s.local_id WHERE"
         " (c.site, c.call_date, c.call_start, c.duration_s, c.extension, c.extension_bytes, c.pulses,"
         " c.dialed_number, c.dialed_number_bytes, c.call_kind) IS DISTINCT FROM"
         " (s.site, s.call_date, s.call_start, s.duration_s, s.extension, s.extension_bytes, s.pulses,"
         " s.dialed_number, s.dialed_number_bytes, s.call_kind) LIMIT 1";
}

static std::string RejectedConflict(const std::string& schema) {
  return "SELECT s.store_id, s.local_id, format('%s, %s, %s', c.site, c.received_at, c.log_text),"
         " format('%s, %s, %s', s.site, s.received_at, s.log_text) FROM smdr_rejected_in s JOIN " + schema +
         ".rejected c ON c.store_id = s.store_id AND c.local_id = s.local_id WHERE"
         " (c.site, c.source, c.received_at, c.line) IS DISTINCT FROM (s.site, s.source, s.received_at, s.line)"
         " LIMIT 1";
}

static std::string ImportConflict(const std::string& schema) {
  return "SELECT s.store_id, s.local_id, format('%s, %s, started %s', c.site, c.source, c.started_at),"
         " format('%s, %s, started %s', s.site, s.source, s.started_at) FROM smdr_imports_in s JOIN " + schema +
         ".imports c ON c.store_id = s.store_id AND c.local_id = s.local_id WHERE"
         " (c.site, c.source, c.started_at) IS DISTINCT FROM (s.site, s.source, s.started_at) LIMIT 1";
}

// Moves the staged calls in once none differs from its row there: a call
// re-rated at the site comes again with its new cost, a new one is added.
static std::string MergeCalls(const std::string& schema) {
  const std::string calls = schema + ".calls";
  return "UPDATE " + calls + " c SET destination = s.destination, class = s.class, cost_cents = s.cost_cents,"
         " tariff_id = s.tariff_id, forwarded_at = now() FROM smdr_calls_in s"
         " WHERE c.store_id = s.store_id AND c.local_id = s.local_id AND (c.destination, c.class, c.cost_cents,"
         " c.tariff_id) IS DISTINCT FROM (s.destination, s.class, s.cost_cents, s.tariff_id);"
         // call_keys holds the key of every call there is, and of every call a
         // prune removed: one of those sent again is not taken back in.
         "INSERT INTO " + calls + " (" + kCallColumns + ") SELECT " + kCallColumns +
         " FROM smdr_calls_in s WHERE NOT EXISTS (SELECT 1 FROM " + schema +
         ".call_keys k WHERE k.store_id = s.store_id AND k.local_id = s.local_id);";
}

static std::string MergeRejected(const std::string& schema) {
  return "INSERT INTO " + schema + ".rejected (" + kRejectedColumns + ") SELECT " + kRejectedColumns +
         " FROM smdr_rejected_in ON CONFLICT (store_id, local_id) DO NOTHING;";
}

// An import goes on while it runs: its latest figures win.
static std::string MergeImports(const std::string& schema) {
  return "INSERT INTO " + schema + ".imports (" + kImportColumns + ") SELECT " + kImportColumns +
         " FROM smdr_imports_in ON CONFLICT (store_id, local_id) DO UPDATE SET file_size = EXCLUDED.file_size,"
         " file_sha256 = EXCLUDED.file_sha256, file_identity = EXCLUDED.file_identity,"
         " end_offset = EXCLUDED.end_offset, layout = EXCLUDED.layout, finished_at = EXCLUDED.finished_at,"
         " lines_read = EXCLUDED.lines_read, calls_stored = EXCLUDED.calls_stored,"
         " duplicates_skipped = EXCLUDED.duplicates_skipped, calls_rejected = EXCLUDED.calls_rejected,"
         " status = EXCLUDED.status, error = EXCLUDED.error, forwarded_at = now();";
}

bool CentralStore::Connect(const std::string& conninfo, const std::string& passwordFile, const std::string& schema,
                           std::string& error, bool prepare) {
  connection_ = OpenCentral(conninfo, passwordFile, error);
  if (connection_ == nullptr) return false;
  if (prepare ? !PrepareCentral(connection_.get(), schema, error) : !CheckCentral(connection_.get(), schema, error)) {
    connection_.reset();
    return false;
  }
  const std::string quoted = QuotedName(schema);
  schema_ = quoted;
  committedTo_ = 0;
  sentTables_.reset();
  months_.clear();
  addMonth_ = "SELECT " + quoted + ".add_call_month($1::timestamp)";
  calls_ = quoted + ".calls";
  rejected_ = quoted + ".rejected";
  mergeImports_ = MergeImports(quoted);
  mergeAll_ = MergeCalls(quoted) + MergeRejected(quoted) + mergeImports_;
  conflictChecks_ = {{CallConflict(quoted), "call"}, {RejectedConflict(quoted), "rejected line"},
                     {ImportConflict(quoted), "import"}};
  return true;
}

// Each month's partition is made before its first call is sent.
bool CentralStore::AddMonths(const ForwardBatch& batch, std::string& error) {
  for (const std::string& month : batch.months) {
    if (months_.contains(month)) continue;
    const char* values[] = {month.c_str()};
    PgResult result(PQexecParams(connection_.get(), addMonth_.c_str(), 1, nullptr, values, nullptr, nullptr, 0));
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
      error = "cannot make the partition of the calls of " + month.substr(0, 7) + ": " + PgResultError(result.get());
      return false;
    }
    months_.insert(month);
  }
  return true;
}

bool CentralStore::SendSiteTables(const SiteTables& tables, std::string& error) {
  if (connection_ == nullptr) {
    error = "not connected";
    return false;
  }
  if (sentTables_ && *sentTables_ == tables) return true;
  if (!smdr::host::SendSiteTables(connection_.get(), schema_, tables, error)) return Failed(error);
  sentTables_ = tables;
  return true;
}

bool CentralStore::LockStore(const std::string& storeId, bool& taken, std::string& error) {
  taken = false;
  if (connection_ == nullptr) {
    error = "not connected";
    return false;
  }
  // Two 32-bit hashes of the id: a lock of its own, whatever other stores
  // there are.
  const std::string first = "smdr-host forward " + storeId;
  const char* values[] = {first.c_str(), storeId.c_str()};
  PgResult result(PQexecParams(connection_.get(), "SELECT pg_try_advisory_lock(hashtext($1), hashtext($2))", 2,
                               nullptr, values, nullptr, nullptr, 0));
  if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
    error = "cannot lock the store: " + PgResultError(result.get());
    return Failed(error);
  }
  taken = std::string(PQgetvalue(result.get(), 0, 0)) == "t";
  return true;
}

bool CentralStore::Exec(const char* sql, std::string& error) {
  PgResult result(PQexec(connection_.get(), sql));
  if (PQresultStatus(result.get()) == PGRES_COMMAND_OK) return true;
  error = PgResultError(result.get());
  return false;
}

// Runs `sql`, which ends with COMMIT. A failed transaction answers COMMIT
// with ROLLBACK: only "COMMIT" is a commit.
bool CentralStore::Commit(const std::string& sql, std::string& error) {
  PgResult result(PQexec(connection_.get(), sql.c_str()));
  if (PQresultStatus(result.get()) == PGRES_COMMAND_OK && std::string(PQcmdStatus(result.get())) == "COMMIT") {
    return true;
  }
  error = "cannot store the batch: " + PgResultError(result.get());
  return false;
}

bool CentralStore::StartCopy(const std::string& table, const char* columns, const CopyRows& rows,
                             std::string& error) {
  PGconn* connection = connection_.get();
  const std::string sql = "COPY " + table + " (" + columns + ") FROM STDIN";
  PgResult start(PQexec(connection, sql.c_str()));
  if (PQresultStatus(start.get()) != PGRES_COPY_IN) {
    error = "cannot start copying into " + table + ": " + PgResultError(start.get());
    return false;
  }
  const std::string& data = rows.data();
  if (PQputCopyData(connection, data.data(), static_cast<int>(data.size())) != 1 ||
      PQputCopyEnd(connection, nullptr) != 1) {
    error = "cannot copy into " + table + ": " + PgError(connection);
    return false;
  }
  return true;
}

bool CentralStore::EndCopy(const std::string& table, std::string& error) {
  PGconn* connection = connection_.get();
  PgResult end(PQgetResult(connection));
  const bool copied = PQresultStatus(end.get()) == PGRES_COMMAND_OK;
  if (!copied) {
    const char* state = PQresultErrorField(end.get(), PG_DIAG_SQLSTATE);
    conflict_ = state != nullptr && std::string(state) == "23505";  // unique_violation
    error = "cannot copy into " + table + ": " + PgResultError(end.get());
  }
  // Drain to the end of the command, so the connection is ready again.
  while (PgResult(PQgetResult(connection)) != nullptr) {
  }
  return copied;
}

bool CentralStore::Copy(const std::string& table, const char* columns, const CopyRows& rows, std::string& error) {
  if (rows.rows() == 0) return true;
  return StartCopy(table, columns, rows, error) && EndCopy(table, error);
}

// The calls go last: their COPY is left to run while the caller reads on.
// A row sent again meets its key's unique index and sends the batch the
// merged way, where it is compared; a key that holds more columns than the
// store and local id must keep a repeat failing here too.
// A batch of calls alone is one COPY, a transaction by itself: its result
// is its commit.
bool CentralStore::StartNew(const ForwardBatch& batch, std::string& error) {
  singleCopy_ = batch.rejected.rows() == 0 && batch.imports.rows() == 0;
  if (!singleCopy_ && (!Exec("BEGIN", error) || !Copy(rejected_, kRejectedColumns, batch.rejected, error) ||
                       !Copy("smdr_imports_in", kImportColumns, batch.imports, error))) {
    return false;
  }
  if (batch.calls.rows() == 0) return true;
  if (!StartCopy(calls_, kCallColumns, batch.calls, error)) return false;
  callsPending_ = true;
  return true;
}

bool CentralStore::SendMerged(const ForwardBatch& batch, std::string& error) {
  return Exec("BEGIN", error) && Copy("smdr_calls_in", kCallColumns, batch.calls, error) &&
         Copy("smdr_rejected_in", kRejectedColumns, batch.rejected, error) &&
         Copy("smdr_imports_in", kImportColumns, batch.imports, error) && NoConflict(error) &&
         Commit(mergeAll_ + "COMMIT", error);
}

// A row whose key is taken by another row is never merged into it: the
// whole batch is refused, and so is every later one, until someone looks.
bool CentralStore::NoConflict(std::string& error) {
  for (const auto& [sql, what] : conflictChecks_) {
    PgResult result(PQexec(connection_.get(), sql.c_str()));
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
      error = "cannot compare the batch with the central rows: " + PgResultError(result.get());
      return false;
    }
    if (PQntuples(result.get()) == 0) continue;
    refused_ = true;
    const std::string store = PQgetvalue(result.get(), 0, 0);
    error = std::string("refused: the central store holds another ") + what + " under the key of this one (store " + store +
            ", local id " + PQgetvalue(result.get(), 0, 1) + "): there " + PQgetvalue(result.get(), 0, 2) +
            "; here " + PQgetvalue(result.get(), 0, 3) +
            "; nothing of this batch was stored and nothing was overwritten";
    if (store.starts_with("site:")) {
      error += " (rows stored before databases had store ids are keyed by their site: two databases that "
               "forwarded under one site then share that key)";
    }
    return false;
  }
  return true;
}

bool CentralStore::Failed(std::string& error) {
  if (connection_ != nullptr && (error.empty() || error.ends_with(": "))) error += PgError(connection_.get());
  connection_.reset();
  callsPending_ = false;
  return false;
}

bool CentralStore::Start(const ForwardBatch& batch, std::string& error) {
  if (connection_ == nullptr) {
    error = "not connected";
    return false;
  }
  conflict_ = false;
  refused_ = false;
  callsPending_ = false;
  if (!AddMonths(batch, error)) return Failed(error);
  if (StartNew(batch, error) || conflict_) return true;
  return Failed(error);
}

bool CentralStore::LostCommitted(const std::string& storeId, bool& lost, std::string& error) {
  lost = false;
  if (connection_ == nullptr) {
    error = "not connected";
    return false;
  }
  if (committedTo_ == 0) return true;
  const std::string sql = "SELECT max(local_id) FROM " + calls_ + " WHERE store_id = $1";
  const char* values[] = {storeId.c_str()};
  PgResult result(PQexecParams(connection_.get(), sql.c_str(), 1, nullptr, values, nullptr, nullptr, 0));
  if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
    error = "cannot read the central calls: " + PgResultError(result.get());
    return Failed(error);
  }
  const int64_t there = PQgetisnull(result.get(), 0, 0) ? 0 : std::strtoll(PQgetvalue(result.get(), 0, 0), nullptr, 10);
  lost = there < committedTo_;
  return true;
}

bool CentralStore::Finish(const ForwardBatch& batch, std::string& error) {
  const bool done = FinishBatch(batch, error);
  if (done) committedTo_ = std::max(committedTo_, batch.ownTo);
  return done;
}

bool CentralStore::FinishBatch(const ForwardBatch& batch, std::string& error) {
  if (connection_ == nullptr) {
    error = "not connected";
    return false;
  }
  bool sent = !conflict_;
  if (sent && callsPending_) sent = EndCopy(calls_, error);
  callsPending_ = false;
  if (sent && !singleCopy_) {
    sent = Commit(batch.imports.rows() > 0 ? mergeImports_ + "COMMIT" : std::string("COMMIT"), error);
  }
  if (sent) return true;
  // Most batches are new rows, copied straight in as fast as PostgreSQL
  // takes rows; one that is partly there already goes again, merged.
  if (!conflict_) return Failed(error);
  conflict_ = false;
  std::string ignored;
  if ((singleCopy_ || Exec("ROLLBACK", ignored)) && SendMerged(batch, error)) return true;
  return Failed(error);
}

}  // namespace smdr::host
