#include "forward/central_snapshot.h"

#include <memory>
#include <utility>
#include <vector>

#include "forward/central_connection.h"
#include "forward/central_schema.h"
#include "store/schema.h"

namespace smdr::host {

namespace {

// How a central column lands in its SQLite column.
enum class Landing {
  kText,         // as the text PostgreSQL prints (SQLite's affinity makes numbers of numbers)
  kBytesAsText,  // a bytea, stored as a TEXT of exactly its bytes
  kBlob,         // a bytea, stored as a BLOB
};

struct CopiedTable {
  const char* select;  // the SELECT list, then FROM @.table; @ stands for the quoted schema
  const char* insert;
  std::vector<Landing> landings;
};

// Calls keep their site and pricing; their ids are the snapshot's own, in
// the order of their start, since each site numbers its calls from 1.
// Extension and number come back as the exact bytes the site stored.
const CopiedTable kCalls = {
    "SELECT to_char(call_date, 'YYYY-MM-DD'), to_char(call_start, 'YYYY-MM-DD HH24:MI:SS'), duration_s,"
    " COALESCE(extension_bytes, convert_to(extension, 'UTF8')), pulses,"
    " COALESCE(dialed_number_bytes, convert_to(dialed_number, 'UTF8')), call_kind, reserved1, reserved2, source,"
    " to_char(received_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), site, import_id, destination,"
    " class, cost_cents, tariff_id FROM @.calls",
    "INSERT INTO calls (call_date, call_start, duration_s, extension, pulses, dialed_number, call_kind, reserved1,"
    " reserved2, source, received_at, site, import_id, destination, class, cost_cents, tariff_id, forwarded)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1)",
    {Landing::kText, Landing::kText, Landing::kText, Landing::kBytesAsText, Landing::kText, Landing::kBytesAsText,
     Landing::kText, Landing::kText, Landing::kText, Landing::kText, Landing::kText, Landing::kText, Landing::kText,
     Landing::kText, Landing::kText, Landing::kText, Landing::kText}};

const CopiedTable kRejected = {
    "SELECT site, source, to_char(received_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), reason,"
    " log_text, line, import_id FROM @.rejected",
    "INSERT INTO rejected (site, source, received_at, reason, log_text, line, import_id, forwarded)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, 1)",
    {Landing::kText, Landing::kText, Landing::kText, Landing::kText, Landing::kText, Landing::kBlob, Landing::kText}};

// Forwarding sends neither tariffs nor the directory: a site's directory
// and tariffs stay at the site, so against such a store names and
// departments come out empty and no tariff is named. A central store that
// holds these tables in the host's own layout (loaded there by hand) has
// them copied whole.
const CopiedTable kExtensions = {"SELECT extension, name, department FROM @.extensions",
                                 "INSERT OR REPLACE INTO extensions (extension, name, department) VALUES (?, ?, ?)",
                                 {Landing::kText, Landing::kText, Landing::kText}};
const CopiedTable kTariffs = {
    "SELECT id, file_name, sha256, loaded_at, currency FROM @.tariffs",
    "INSERT OR REPLACE INTO tariffs (id, file_name, sha256, loaded_at, currency) VALUES (?, ?, ?, ?, ?)",
    {Landing::kText, Landing::kText, Landing::kText, Landing::kText, Landing::kText}};
const CopiedTable kTariffRows = {
    "SELECT tariff_id, line, prefix, destination, class, connect_fee, per_minute, first_s, next_s, minimum,"
    " valid_from FROM @.tariff_rows",
    "INSERT OR REPLACE INTO tariff_rows (tariff_id, line, prefix, destination, class, connect_fee, per_minute,"
    " first_s, next_s, minimum, valid_from) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
    std::vector<Landing>(11, Landing::kText)};

// The WHERE clause of a copy and its bound values, $1, $2, ... in order.
struct PgWhere {
  std::string sql;
  std::vector<std::string> values;

  void Add(const char* column, const char* comparison, const std::string& value, const char* type) {
    if (value.empty()) return;
    values.push_back(value);
    sql += sql.empty() ? " WHERE " : " AND ";
    sql += std::string(column) + " " + comparison + " $" + std::to_string(values.size()) + "::" + type;
  }
};

}  // namespace

static std::string WithSchema(const char* sql, const std::string& quoted) {
  std::string text;
  for (const char* c = sql; *c != '\0'; ++c) {
    if (*c == '@') {
      text += quoted;
    } else {
      text += *c;
    }
  }
  return text;
}

static int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A bytea in the text format PostgreSQL prints by default: \x then hex.
static bool ByteaBytes(const char* text, int length, std::string& bytes) {
  bytes.clear();
  if (length < 2 || text[0] != '\\' || text[1] != 'x' || length % 2 != 0) return false;
  for (int i = 2; i < length; i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes += static_cast<char>(high * 16 + low);
  }
  return true;
}

static bool Exec(PGconn* connection, const char* sql, std::string& error) {
  PgResult result(PQexec(connection, sql));
  if (PQresultStatus(result.get()) == PGRES_COMMAND_OK) return true;
  error = PgResultError(result.get());
  return false;
}

static bool TableExists(PGconn* connection, const std::string& quotedTable, bool& exists, std::string& error) {
  const char* values[] = {quotedTable.c_str()};
  PgResult result(PQexecParams(connection, "SELECT to_regclass($1) IS NOT NULL", 1, nullptr, values, nullptr, nullptr, 0));
  if (PQresultStatus(result.get()) != PGRES_TUPLES_OK || PQntuples(result.get()) != 1) {
    error = PgResultError(result.get());
    return false;
  }
  exists = std::string(PQgetvalue(result.get(), 0, 0)) == "t";
  return true;
}

// Binds one row of `result` to `insert` and runs it.
static bool InsertRow(const PGresult* result, const CopiedTable& table, sqlite3_stmt* insert, std::string& error) {
  sqlite3_reset(insert);
  std::string bytes;
  for (int column = 0; column < static_cast<int>(table.landings.size()); ++column) {
    const int parameter = column + 1;
    if (PQgetisnull(result, 0, column)) {
      sqlite3_bind_null(insert, parameter);
      continue;
    }
    const char* value = PQgetvalue(result, 0, column);
    const int length = PQgetlength(result, 0, column);
    const Landing landing = table.landings[static_cast<size_t>(column)];
    if (landing == Landing::kText) {
      sqlite3_bind_text(insert, parameter, value, length, SQLITE_TRANSIENT);
      continue;
    }
    if (!ByteaBytes(value, length, bytes)) {
      error = "an unexpected bytea text from PostgreSQL";
      return false;
    }
    if (landing == Landing::kBlob) {
      sqlite3_bind_blob(insert, parameter, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_text(insert, parameter, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    }
  }
  if (sqlite3_step(insert) == SQLITE_DONE) return true;
  error = sqlite3_errmsg(sqlite3_db_handle(insert));
  return false;
}

// Streams the rows of one SELECT row by row (single-row mode), so that only
// the in-memory copy holds them. Counts them into `copied`.
static bool CopyTable(PGconn* connection, sqlite3* db, const std::string& quoted, const CopiedTable& table,
                      const PgWhere& where, const char* order, int64_t& copied, std::string& error) {
  const std::string sql = WithSchema(table.select, quoted) + where.sql + order;
  std::vector<const char*> values;
  for (const std::string& value : where.values) values.push_back(value.c_str());
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db, table.insert, -1, &insert, nullptr) != SQLITE_OK) {
    error = sqlite3_errmsg(db);
    return false;
  }
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> finalizeAtEnd(insert, sqlite3_finalize);
  if (PQsendQueryParams(connection, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                        nullptr, 0) != 1) {
    error = PgError(connection);
    return false;
  }
  PQsetSingleRowMode(connection);
  bool ok = true;
  // Every result is read, also after a failure, so that the connection is
  // ready for the next statement.
  while (PGresult* raw = PQgetResult(connection)) {
    PgResult result(raw);
    const ExecStatusType status = PQresultStatus(raw);
    if (status == PGRES_SINGLE_TUPLE) {
      if (ok && !InsertRow(raw, table, insert, error)) ok = false;
      if (ok) ++copied;
      continue;
    }
    if (status != PGRES_TUPLES_OK && ok) {
      error = PgResultError(raw);
      ok = false;
    }
  }
  return ok;
}

CentralSnapshot::~CentralSnapshot() {
  if (db_ != nullptr) sqlite3_close(db_);
}

std::string CentralSourceProblem(const CentralSource& source) {
  if (!IsSchemaName(source.schema)) {
    return "--pg-schema \"" + source.schema +
           "\" is not a plain name (a letter or _, then letters, digits and _; not pg_...)";
  }
  const std::string refusal = CheckConninfo(source.conninfo, "--pg-password-file");
  if (!refusal.empty()) return "--pg: " + refusal;
  return "";
}

static bool CopyAll(PGconn* connection, sqlite3* db, const std::string& schema, const SnapshotScope& scope,
                    int64_t& calls, std::string& error) {
  const std::string quoted = QuotedName(schema);
  bool exists = false;
  if (!TableExists(connection, quoted + ".calls", exists, error)) return false;
  if (!exists) {
    error = "the central store has no schema " + quoted + " with calls (has anything been forwarded to it?)";
    return false;
  }
  int64_t ignored = 0;
  if (scope.calls) {
    PgWhere where;
    where.Add("site", "=", scope.site, "text");
    where.Add("call_start", ">=", scope.sinceStart, "timestamp");
    where.Add("call_start", "<=", scope.untilStart, "timestamp");
    const char* order = scope.latestCallOnly ? " ORDER BY received_at DESC, local_id DESC LIMIT 1"
                                             : " ORDER BY call_start, site, local_id";
    if (!CopyTable(connection, db, quoted, kCalls, where, order, calls, error)) {
      error = "cannot copy the central calls: " + error;
      return false;
    }
  }
  if (scope.rejected) {
    PgWhere where;
    where.Add("site", "=", scope.site, "text");
    where.Add("received_at", ">=", scope.sinceReceived, "timestamptz");
    where.Add("received_at", "<=", scope.untilReceived, "timestamptz");
    if (!CopyTable(connection, db, quoted, kRejected, where, " ORDER BY received_at, site, local_id", ignored,
                   error)) {
      error = "cannot copy the central rejected lines: " + error;
      return false;
    }
  }
  const std::pair<const char*, const CopiedTable*> ifPresent[] = {
      {"extensions", &kExtensions}, {"tariffs", &kTariffs}, {"tariff_rows", &kTariffRows}};
  for (const auto& [name, table] : ifPresent) {
    if (!TableExists(connection, quoted + "." + name, exists, error)) return false;
    if (exists && !CopyTable(connection, db, quoted, *table, PgWhere{}, "", ignored, error)) {
      error = std::string("cannot copy the central ") + name + ": " + error;
      return false;
    }
  }
  return true;
}

bool CentralSnapshot::Take(PGconn* connection, const std::string& schema, const SnapshotScope& scope,
                           std::string& error) {
  if (db_ != nullptr) sqlite3_close(db_);
  db_ = nullptr;
  calls_ = 0;
  if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    error = "cannot make the in-memory copy of the central store";
    return false;
  }
  if (!UpgradeSchema(db_, "", error)) {
    error = "cannot make the in-memory copy of the central store: " + error;
    return false;
  }
  if (PQsetClientEncoding(connection, "UTF8") != 0) {
    error = "cannot set the client encoding to UTF8: " + PgError(connection);
    return false;
  }
  // One state of the central store for every table, however long the copy.
  if (!Exec(connection, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", error)) {
    error = "cannot read the central store: " + error;
    return false;
  }
  sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
  const bool copied = CopyAll(connection, db_, schema, scope, calls_, error);
  std::string ignored;
  Exec(connection, copied ? "COMMIT" : "ROLLBACK", ignored);
  if (sqlite3_exec(db_, copied ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK && copied) {
    error = std::string("cannot keep the copy of the central store: ") + sqlite3_errmsg(db_);
    return false;
  }
  return copied;
}

}  // namespace smdr::host
