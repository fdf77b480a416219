#include "forward/central_schema.h"

#include "forward/central_connection.h"

namespace smdr::host {

bool IsSchemaName(std::string_view name) {
  if (name.empty() || name.size() > 63 || name.starts_with("pg_")) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

std::string QuotedName(std::string_view name) {
  std::string quoted = "\"";
  for (const char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// Version 1: the calls, rejected lines and imports of every site, each keyed
// by the site and the row's id in that site's database. @ stands for the
// quoted schema name.
static const char kVersion1[] =
    "CREATE TABLE @.calls ("
    " site text NOT NULL,"
    " local_id bigint NOT NULL,"
    " call_date date NOT NULL,"
    " call_start timestamp NOT NULL,"
    " duration_s integer NOT NULL,"
    " extension text NOT NULL,"
    " extension_bytes bytea,"  // the exact bytes, when they are not UTF-8
    " pulses integer NOT NULL,"
    " dialed_number text NOT NULL,"
    " dialed_number_bytes bytea,"
    " call_kind integer NOT NULL,"
    " reserved1 integer NOT NULL,"
    " reserved2 integer NOT NULL,"
    " source text NOT NULL,"
    " received_at timestamptz NOT NULL,"
    " import_id bigint,"
    " destination text,"
    " class text,"
    " cost_cents bigint,"
    " tariff_id bigint,"
    " forwarded_at timestamptz NOT NULL DEFAULT now(),"
    " PRIMARY KEY (site, local_id));"
    "CREATE INDEX calls_by_start ON @.calls (call_start);"
    "CREATE TABLE @.rejected ("
    " site text NOT NULL,"
    " local_id bigint NOT NULL,"
    " source text NOT NULL,"
    " received_at timestamptz NOT NULL,"
    " reason text NOT NULL,"
    " log_text text NOT NULL,"
    " line bytea NOT NULL,"
    " import_id bigint,"
    " forwarded_at timestamptz NOT NULL DEFAULT now(),"
    " PRIMARY KEY (site, local_id));"
    "CREATE TABLE @.imports ("
    " site text NOT NULL,"
    " local_id bigint NOT NULL,"
    " source text NOT NULL,"
    " file_size bigint,"
    " file_sha256 text,"
    " file_identity text,"
    " end_offset bigint,"
    " layout text,"
    " started_at timestamptz NOT NULL,"
    " finished_at timestamptz,"
    " lines_read bigint NOT NULL,"
    " calls_stored bigint NOT NULL,"
    " duplicates_skipped bigint NOT NULL,"
    " calls_rejected bigint NOT NULL,"
    " status text NOT NULL,"
    " error text,"
    " forwarded_at timestamptz NOT NULL DEFAULT now(),"
    " PRIMARY KEY (site, local_id));";

// Version 2: each row keyed by the store it came from (the local database's
// own id) and its id there, so that a site's replaced database, or two
// machines of one name, stay apart; the site stays a column for reading.
// The rows before this step keep a key made of their site ("site:" and the
// name): a local database upgraded from before store ids sends its older
// rows under that key too (store_meta notes up to which ids), so a row sent
// again still meets itself. Two databases that both forwarded under one
// site before this step therefore share that key, and a row where they
// differ is refused when it comes, not merged.
static const char kVersion2[] =
    "ALTER TABLE @.calls ADD COLUMN store_id text;"
    "UPDATE @.calls SET store_id = 'site:' || site;"
    "ALTER TABLE @.calls ALTER COLUMN store_id SET NOT NULL;"
    "ALTER TABLE @.calls DROP CONSTRAINT calls_pkey;"
    "ALTER TABLE @.calls ADD PRIMARY KEY (store_id, local_id);"
    "CREATE INDEX calls_by_site ON @.calls (site, call_start);"
    "ALTER TABLE @.rejected ADD COLUMN store_id text;"
    "UPDATE @.rejected SET store_id = 'site:' || site;"
    "ALTER TABLE @.rejected ALTER COLUMN store_id SET NOT NULL;"
    "ALTER TABLE @.rejected DROP CONSTRAINT rejected_pkey;"
    "ALTER TABLE @.rejected ADD PRIMARY KEY (store_id, local_id);"
    "ALTER TABLE @.imports ADD COLUMN store_id text;"
    "UPDATE @.imports SET store_id = 'site:' || site;"
    "ALTER TABLE @.imports ALTER COLUMN store_id SET NOT NULL;"
    "ALTER TABLE @.imports DROP CONSTRAINT imports_pkey;"
    "ALTER TABLE @.imports ADD PRIMARY KEY (store_id, local_id);";

static const char* const kSteps[kCentralSchemaVersion] = {kVersion1, kVersion2};

// The staging tables of one session: a batch is copied in, then merged.
static const char kStaging[] =
    "CREATE TEMP TABLE IF NOT EXISTS smdr_calls_in (LIKE @.calls INCLUDING DEFAULTS) ON COMMIT DELETE ROWS;"
    "CREATE TEMP TABLE IF NOT EXISTS smdr_rejected_in (LIKE @.rejected INCLUDING DEFAULTS) ON COMMIT DELETE ROWS;"
    "CREATE TEMP TABLE IF NOT EXISTS smdr_imports_in (LIKE @.imports INCLUDING DEFAULTS) ON COMMIT DELETE ROWS;";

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

static bool Run(PGconn* connection, const std::string& sql, std::string& error) {
  PgResult result(PQexec(connection, sql.c_str()));
  const ExecStatusType status = PQresultStatus(result.get());
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return true;
  error = PgResultError(result.get());
  if (error.empty()) error = PgError(connection);
  return false;
}

static bool Fail(PGconn* connection, const std::string& what, std::string& error) {
  error = what + ": " + error;
  std::string ignored;
  Run(connection, "ROLLBACK", ignored);
  return false;
}

// 0 when the version table is empty (a new schema): the first step is due.
static bool ReadVersion(PGconn* connection, const std::string& quoted, int& version, std::string& error) {
  const std::string sql = "SELECT max(version) FROM " + quoted + ".schema_version";
  PgResult result(PQexec(connection, sql.c_str()));
  if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
    error = PgResultError(result.get());
    return false;
  }
  version = PQgetisnull(result.get(), 0, 0) ? 0 : std::stoi(PQgetvalue(result.get(), 0, 0));
  return true;
}

static bool LockSchema(PGconn* connection, const std::string& schema, std::string& error) {
  const std::string key = "smdr-host schema " + schema;
  const char* values[] = {key.c_str()};
  PgResult result(PQexecParams(connection, "SELECT pg_advisory_xact_lock(hashtext(current_database() || $1))", 1,
                               nullptr, values, nullptr, nullptr, 0));
  if (PQresultStatus(result.get()) == PGRES_TUPLES_OK) return true;
  error = PgResultError(result.get());
  return false;
}

bool PrepareCentral(PGconn* connection, const std::string& schema, std::string& error) {
  if (!IsSchemaName(schema)) {
    error = "the schema name \"" + schema + "\" is not a plain identifier";
    return false;
  }
  if (PQsetClientEncoding(connection, "UTF8") != 0) {
    error = "cannot set the client encoding to UTF8: " + PgError(connection);
    return false;
  }
  const std::string quoted = QuotedName(schema);
  const std::string where = "the central schema " + quoted;
  for (;;) {
    // Hosts meeting a new server at once take turns: the lock is held to
    // the end of each step's transaction.
    if (!Run(connection, "BEGIN", error) || !LockSchema(connection, schema, error)) {
      return Fail(connection, "cannot lock " + where, error);
    }
    if (!Run(connection,
             "CREATE SCHEMA IF NOT EXISTS " + quoted + "; CREATE TABLE IF NOT EXISTS " + quoted +
                 ".schema_version (version integer NOT NULL)",
             error)) {
      return Fail(connection, "cannot create " + where, error);
    }
    int version = 0;
    if (!ReadVersion(connection, quoted, version, error)) {
      return Fail(connection, "cannot read the version of " + where, error);
    }
    if (version > kCentralSchemaVersion) {
      std::string ignored;
      Run(connection, "ROLLBACK", ignored);
      error = where + " is of version " + std::to_string(version) + ", newer than this smdr-host (" +
              std::to_string(kCentralSchemaVersion) + "): use a newer smdr-host";
      return false;
    }
    if (version == kCentralSchemaVersion) {
      if (!Run(connection, "COMMIT", error)) return Fail(connection, "cannot read " + where, error);
      break;
    }
    const std::string step = WithSchema(kSteps[version], quoted) + "INSERT INTO " + quoted +
                             ".schema_version (version) VALUES (" + std::to_string(version + 1) + ");COMMIT";
    if (!Run(connection, step, error)) {
      return Fail(connection, "cannot upgrade " + where + " to version " + std::to_string(version + 1), error);
    }
  }
  if (!Run(connection, WithSchema(kStaging, quoted), error)) {
    error = "cannot create the staging tables: " + error;
    return false;
  }
  return true;
}

}  // namespace smdr::host
