#include "forward/central_store.h"

#include "forward/central_schema.h"

namespace smdr::host {

// The columns of each staging table, in the order LocalSpool writes them.
static const char kCallColumns[] =
    "site, local_id, call_date, call_start, duration_s, extension, extension_bytes, pulses, dialed_number,"
    " dialed_number_bytes, call_kind, reserved1, reserved2, source, received_at, import_id, destination, class,"
    " cost_cents, tariff_id";
static const char kRejectedColumns[] = "site, local_id, source, received_at, reason, log_text, line, import_id";
static const char kImportColumns[] =
    "site, local_id, source, file_size, file_sha256, file_identity, end_offset, layout, started_at, finished_at,"
    " lines_read, calls_stored, duplicates_skipped, calls_rejected, status, error";

static std::string MergeStatements(const std::string& schema) {
  const std::string calls = schema + ".calls";
  const std::string imports = schema + ".imports";
  std::string sql;
  // A call re-rated at the site comes again with its new cost.
  sql += "INSERT INTO " + calls + " (" + kCallColumns + ") SELECT " + kCallColumns +
         " FROM smdr_calls_in ON CONFLICT (site, local_id) DO UPDATE SET destination = EXCLUDED.destination,"
         " class = EXCLUDED.class, cost_cents = EXCLUDED.cost_cents, tariff_id = EXCLUDED.tariff_id,"
         " forwarded_at = now() WHERE (" + calls + ".destination, " + calls + ".class, " + calls +
         ".cost_cents, " + calls + ".tariff_id) IS DISTINCT FROM (EXCLUDED.destination, EXCLUDED.class,"
         " EXCLUDED.cost_cents, EXCLUDED.tariff_id);";
  sql += "INSERT INTO " + schema + ".rejected (" + kRejectedColumns + ") SELECT " + kRejectedColumns +
         " FROM smdr_rejected_in ON CONFLICT (site, local_id) DO NOTHING;";
  // An import goes on while it runs: its latest figures win.
  sql += "INSERT INTO " + imports + " (" + kImportColumns + ") SELECT " + kImportColumns +
         " FROM smdr_imports_in ON CONFLICT (site, local_id) DO UPDATE SET file_size = EXCLUDED.file_size,"
         " file_sha256 = EXCLUDED.file_sha256, file_identity = EXCLUDED.file_identity,"
         " end_offset = EXCLUDED.end_offset, layout = EXCLUDED.layout, finished_at = EXCLUDED.finished_at,"
         " lines_read = EXCLUDED.lines_read, calls_stored = EXCLUDED.calls_stored,"
         " duplicates_skipped = EXCLUDED.duplicates_skipped, calls_rejected = EXCLUDED.calls_rejected,"
         " status = EXCLUDED.status, error = EXCLUDED.error, forwarded_at = now();";
  sql += "COMMIT";
  return sql;
}

bool CentralStore::Connect(const std::string& conninfo, const std::string& passwordFile, const std::string& schema,
                           std::string& error) {
  connection_ = OpenCentral(conninfo, passwordFile, error);
  if (connection_ == nullptr) return false;
  if (!PrepareCentral(connection_.get(), schema, error)) {
    connection_.reset();
    return false;
  }
  merge_ = MergeStatements(QuotedName(schema));
  return true;
}

bool CentralStore::Copy(const char* table, const char* columns, const CopyRows& rows, std::string& error) {
  if (rows.rows() == 0) return true;
  PGconn* connection = connection_.get();
  const std::string sql = std::string("COPY ") + table + " (" + columns + ") FROM STDIN";
  PgResult start(PQexec(connection, sql.c_str()));
  if (PQresultStatus(start.get()) != PGRES_COPY_IN) {
    error = "cannot start copying into " + std::string(table) + ": " + PgResultError(start.get());
    return false;
  }
  const std::string& data = rows.data();
  if (PQputCopyData(connection, data.data(), static_cast<int>(data.size())) != 1 ||
      PQputCopyEnd(connection, nullptr) != 1) {
    error = "cannot copy into " + std::string(table) + ": " + PgError(connection);
    return false;
  }
  PgResult end(PQgetResult(connection));
  const bool copied = PQresultStatus(end.get()) == PGRES_COMMAND_OK;
  if (!copied) error = "cannot copy into " + std::string(table) + ": " + PgResultError(end.get());
  // Drain to the end of the command, so the connection is ready again.
  while (PgResult(PQgetResult(connection)) != nullptr) {
  }
  return copied;
}

bool CentralStore::Send(const ForwardBatch& batch, std::string& error) {
  if (connection_ == nullptr) {
    error = "not connected";
    return false;
  }
  PGconn* connection = connection_.get();
  PgResult begin(PQexec(connection, "BEGIN"));
  bool sent = PQresultStatus(begin.get()) == PGRES_COMMAND_OK;
  if (!sent) error = "cannot start a transaction: " + PgResultError(begin.get());
  sent = sent && Copy("smdr_calls_in", kCallColumns, batch.calls, error) &&
         Copy("smdr_rejected_in", kRejectedColumns, batch.rejected, error) &&
         Copy("smdr_imports_in", kImportColumns, batch.imports, error);
  if (sent) {
    PgResult merged(PQexec(connection, merge_.c_str()));
    // A failed transaction answers COMMIT with ROLLBACK: only "COMMIT" is
    // a commit.
    sent = PQresultStatus(merged.get()) == PGRES_COMMAND_OK && std::string(PQcmdStatus(merged.get())) == "COMMIT";
    if (!sent) error = "cannot store the batch: " + PgResultError(merged.get());
  }
  if (sent) return true;
  if (error.empty() || error.ends_with(": ")) error += PgError(connection);
  connection_.reset();
  return false;
}

}  // namespace smdr::host
