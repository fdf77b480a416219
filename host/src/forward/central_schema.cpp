#include "forward/central_schema.h"

#include "forward/central_connection.h"
#include "forward/row_digest.h"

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

// Version 3: reading where the calls are. Each call and rejected line gets
// a central id (in the order they arrived), the order pages and lists end
// on; each site's directory and tariffs come beside its calls; and indexes
// for what the pages and reports filter and sort on (texts in byte order,
// as the pages compare them). The directory and tariffs are keyed by the
// site, as the calls of a store from before store ids are.
static const char kVersion3[] =
    "ALTER TABLE @.calls ADD COLUMN id bigint;"
    "CREATE SEQUENCE @.calls_id_seq OWNED BY @.calls.id;"
    "UPDATE @.calls c SET id = n.id FROM (SELECT store_id, local_id,"
    " row_number() OVER (ORDER BY forwarded_at, store_id, local_id) AS id FROM @.calls) n"
    " WHERE n.store_id = c.store_id AND n.local_id = c.local_id;"
    "SELECT setval('@.calls_id_seq', COALESCE((SELECT max(id) FROM @.calls), 0) + 1, false);"
    "ALTER TABLE @.calls ALTER COLUMN id SET DEFAULT nextval('@.calls_id_seq'), ALTER COLUMN id SET NOT NULL;"
    "ALTER TABLE @.rejected ADD COLUMN id bigint;"
    "CREATE SEQUENCE @.rejected_id_seq OWNED BY @.rejected.id;"
    "UPDATE @.rejected r SET id = n.id FROM (SELECT store_id, local_id,"
    " row_number() OVER (ORDER BY forwarded_at, store_id, local_id) AS id FROM @.rejected) n"
    " WHERE n.store_id = r.store_id AND n.local_id = r.local_id;"
    "SELECT setval('@.rejected_id_seq', COALESCE((SELECT max(id) FROM @.rejected), 0) + 1, false);"
    "ALTER TABLE @.rejected ALTER COLUMN id SET DEFAULT nextval('@.rejected_id_seq'),"
    " ALTER COLUMN id SET NOT NULL;"
    "CREATE TABLE @.extensions ("
    " site text NOT NULL,"
    " extension text NOT NULL,"
    " name text NOT NULL,"
    " department text NOT NULL,"
    " PRIMARY KEY (site, extension));"
    "CREATE TABLE @.tariffs ("
    " site text NOT NULL,"
    " id bigint NOT NULL,"
    " file_name text NOT NULL,"
    " sha256 text NOT NULL,"
    " loaded_at text NOT NULL,"
    " currency text NOT NULL,"
    " rows bigint NOT NULL,"
    " PRIMARY KEY (site, id));"
    "DROP INDEX @.calls_by_start, @.calls_by_site;"
    "CREATE INDEX calls_by_start ON @.calls (call_start, id);"
    "CREATE INDEX calls_by_site ON @.calls (site, call_start, id);"
    "CREATE INDEX calls_by_extension ON @.calls (extension COLLATE \"C\", call_start, id);"
    "CREATE INDEX calls_by_id ON @.calls (id);"
    "CREATE INDEX rejected_by_time ON @.rejected (received_at, id);"
    "CREATE INDEX rejected_by_id ON @.rejected (id);";

// Version 4: the calls partitioned by the month of their start, so that a
// month's pages read that month alone and an old month is detached whole.
// The key holds the start, as every unique key of a partitioned table
// must; add_call_month makes a month's partition before its first call
// arrives. The store and local id alone stay unique through call_keys,
// filled by a statement trigger, so that a row sent again with another
// start still fails the plain COPY and is compared in the merge. The rows
// move over in one transaction.
static const char kVersion4[] =
    "ALTER TABLE @.calls RENAME TO calls_before_months;"
    "ALTER INDEX @.calls_pkey RENAME TO calls_before_months_pkey;"
    "DROP INDEX @.calls_by_start, @.calls_by_site, @.calls_by_extension, @.calls_by_id;"
    "CREATE TABLE @.calls (LIKE @.calls_before_months INCLUDING DEFAULTS,"
    " PRIMARY KEY (store_id, local_id, call_start)) PARTITION BY RANGE (call_start);"
    "ALTER SEQUENCE @.calls_id_seq OWNED BY @.calls.id;"
    "CREATE INDEX calls_by_start ON @.calls (call_start, id);"
    "CREATE INDEX calls_by_site ON @.calls (site, call_start, id);"
    "CREATE INDEX calls_by_extension ON @.calls (extension COLLATE \"C\", call_start, id);"
    "CREATE INDEX calls_by_id ON @.calls (id);"
    "CREATE FUNCTION @.add_call_month(start timestamp) RETURNS void LANGUAGE plpgsql AS $$"
    " DECLARE first timestamp := date_trunc('month', start);"
    " name text := 'calls_' || to_char(date_trunc('month', start), 'YYYY_MM');"
    " BEGIN"
    "  PERFORM pg_advisory_xact_lock(hashtext('smdr-host calls month'));"
    "  IF to_regclass(format('@.%I', name)) IS NULL THEN"
    "   EXECUTE format('CREATE TABLE @.%I PARTITION OF @.calls FOR VALUES FROM (%L) TO (%L)', name, first,"
    "    first + interval '1 month');"
    "  END IF;"
    " END $$;"
    "SELECT @.add_call_month(month) FROM (SELECT DISTINCT date_trunc('month', call_start) AS month"
    " FROM @.calls_before_months) months;"
    "INSERT INTO @.calls SELECT * FROM @.calls_before_months;"
    "CREATE TABLE @.call_keys (store_id text NOT NULL, local_id bigint NOT NULL, PRIMARY KEY (store_id, local_id));"
    "INSERT INTO @.call_keys SELECT store_id, local_id FROM @.calls_before_months;"
    "DROP TABLE @.calls_before_months;"
    "CREATE FUNCTION @.keep_call_keys() RETURNS trigger LANGUAGE plpgsql AS $$"
    " BEGIN INSERT INTO @.call_keys SELECT store_id, local_id FROM new_calls; RETURN NULL; END $$;"
    "CREATE TRIGGER calls_keep_keys AFTER INSERT ON @.calls REFERENCING NEW TABLE AS new_calls"
    " FOR EACH STATEMENT EXECUTE FUNCTION @.keep_call_keys();";

// Version 5: layouts read from description files. Each call's direction
// (the calls forwarded before are outgoing: the first module reads no
// other), and the trunk, caller's number and account code such a layout
// prints, with their exact bytes beside them when they are not UTF-8, and
// the PBX's own cost. Added to the partitioned table, so to every month.
static const char kVersion5[] =
    "ALTER TABLE @.calls ADD COLUMN direction text NOT NULL DEFAULT 'outgoing',"
    " ADD COLUMN trunk text, ADD COLUMN trunk_bytes bytea,"
    " ADD COLUMN caller_number text, ADD COLUMN caller_number_bytes bytea,"
    " ADD COLUMN account_code text, ADD COLUMN account_code_bytes bytea,"
    " ADD COLUMN pbx_cost_cents bigint;";

// Version 6: each store's directory and tariffs, for every site of its
// calls. They were keyed by the site alone, so that a database holding the
// calls of two sites sent one site's, and two databases of one site name
// overwrote each other's names and currency. The rows there keep the key
// of their site ("site:" and the name), which the calls of a database from
// before store ids carry; a copy goes to every other store that holds calls
// of that site, so that its calls read as they did until it sends its own.
static const char kVersion6[] =
    "CREATE TEMP TABLE smdr_site_stores ON COMMIT DROP AS SELECT DISTINCT store_id, site FROM @.calls"
    " WHERE store_id <> 'site:' || site;"
    "ALTER TABLE @.extensions ADD COLUMN store_id text;"
    "UPDATE @.extensions SET store_id = 'site:' || site;"
    "ALTER TABLE @.extensions ALTER COLUMN store_id SET NOT NULL;"
    "ALTER TABLE @.extensions DROP CONSTRAINT extensions_pkey;"
    "ALTER TABLE @.extensions ADD PRIMARY KEY (store_id, site, extension);"
    "INSERT INTO @.extensions (store_id, site, extension, name, department) SELECT k.store_id, e.site,"
    " e.extension, e.name, e.department FROM smdr_site_stores k JOIN @.extensions e ON e.site = k.site;"
    "ALTER TABLE @.tariffs ADD COLUMN store_id text;"
    "UPDATE @.tariffs SET store_id = 'site:' || site;"
    "ALTER TABLE @.tariffs ALTER COLUMN store_id SET NOT NULL;"
    "ALTER TABLE @.tariffs DROP CONSTRAINT tariffs_pkey;"
    "ALTER TABLE @.tariffs ADD PRIMARY KEY (store_id, site, id);"
    "INSERT INTO @.tariffs (store_id, site, id, file_name, sha256, loaded_at, currency, rows) SELECT k.store_id,"
    " t.site, t.id, t.file_name, t.sha256, t.loaded_at, t.currency, t.rows FROM smdr_site_stores k"
    " JOIN @.tariffs t ON t.site = k.site;";

// Version 7: each call, rejected line and import carries its digest, made
// by PostgreSQL from its columns as a site's database makes it from its
// own (see row_digest.h), so that a forwarder compares what the two hold
// range by range: the key's index carries the digest, for a range read in
// an index-only scan. Every row is written once more. And each store's
// calls are counted and their digests summed per range of 8,192 ids as
// they come, change or go (call_digests, kept by statement triggers), so
// that a store whose calls agree is compared in a read of a row a range.
static const char kCallDigests[] =
    "CREATE TABLE @.call_digests ("
    " store_id text NOT NULL,"
    " bucket bigint NOT NULL,"
    " rows bigint NOT NULL,"
    " digest numeric NOT NULL,"
    " PRIMARY KEY (store_id, bucket));"
    "INSERT INTO @.call_digests SELECT store_id, (local_id - 1) / 8192, count(*), sum(row_hash) FROM @.calls"
    " GROUP BY 1, 2;"
    "CREATE FUNCTION @.count_call_digests() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
    "  IF TG_OP IN ('UPDATE', 'DELETE') THEN"
    "   INSERT INTO @.call_digests SELECT store_id, (local_id - 1) / 8192, -count(*), -sum(row_hash) FROM old_calls"
    "    GROUP BY 1, 2 ON CONFLICT (store_id, bucket) DO UPDATE SET rows = call_digests.rows + EXCLUDED.rows,"
    "    digest = call_digests.digest + EXCLUDED.digest;"
    "  END IF;"
    "  IF TG_OP IN ('INSERT', 'UPDATE') THEN"
    "   INSERT INTO @.call_digests SELECT store_id, (local_id - 1) / 8192, count(*), sum(row_hash) FROM new_calls"
    "    GROUP BY 1, 2 ON CONFLICT (store_id, bucket) DO UPDATE SET rows = call_digests.rows + EXCLUDED.rows,"
    "    digest = call_digests.digest + EXCLUDED.digest;"
    "  END IF;"
    "  RETURN NULL;"
    " END $$;"
    "CREATE TRIGGER calls_counted_in AFTER INSERT ON @.calls REFERENCING NEW TABLE AS new_calls"
    " FOR EACH STATEMENT EXECUTE FUNCTION @.count_call_digests();"
    "CREATE TRIGGER calls_counted_again AFTER UPDATE ON @.calls REFERENCING OLD TABLE AS old_calls"
    " NEW TABLE AS new_calls FOR EACH STATEMENT EXECUTE FUNCTION @.count_call_digests();"
    "CREATE TRIGGER calls_counted_out AFTER DELETE ON @.calls REFERENCING OLD TABLE AS old_calls"
    " FOR EACH STATEMENT EXECUTE FUNCTION @.count_call_digests();"
    "CREATE FUNCTION @.forget_call_digests() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
    "  DELETE FROM @.call_digests; RETURN NULL;"
    " END $$;"
    "CREATE TRIGGER calls_truncated AFTER TRUNCATE ON @.calls FOR EACH STATEMENT"
    " EXECUTE FUNCTION @.forget_call_digests();";

static std::string Version7() {
  std::string step;
  for (const DigestedTable* table : {&CallsDigest(), &RejectedDigest(), &ImportsDigest()}) {
    const std::string name = std::string("@.") + table->name;
    const std::string key = table == &CallsDigest() ? "store_id, local_id, call_start" : "store_id, local_id";
    step += "ALTER TABLE " + name + " ADD COLUMN row_hash bigint GENERATED ALWAYS AS (" +
            CentralDigestSql(*table, false) + ") STORED;";
    step += "ALTER TABLE " + name + " DROP CONSTRAINT " + table->name + "_pkey;";
    step += "ALTER TABLE " + name + " ADD PRIMARY KEY (" + key + ") INCLUDE (row_hash);";
  }
  return step + kCallDigests;
}

// Version 8: the people who read the central store (serve --pg and the
// commands' --pg): accounts with their role and scope, sessions by the
// digest of their token, failed sign-ins, and the append-only access log,
// as in a local database (times in whole seconds since 1970).
static const char kVersion8[] =
    "CREATE TABLE @.users ("
    " id bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,"
    " name text NOT NULL UNIQUE,"
    " role text NOT NULL CHECK (role IN ('admin', 'manager', 'viewer')),"
    " mail text NOT NULL DEFAULT '',"
    " password_hash text NOT NULL,"
    " created_s bigint NOT NULL);"
    "CREATE TABLE @.user_scopes ("
    " user_id bigint NOT NULL,"
    " kind text NOT NULL CHECK (kind IN ('department', 'site')),"
    " value text NOT NULL,"
    " PRIMARY KEY (user_id, kind, value));"
    "CREATE TABLE @.sessions ("
    " token_hash text PRIMARY KEY,"
    " user_id bigint NOT NULL,"
    " created_s bigint NOT NULL,"
    " seen_s bigint NOT NULL,"
    " address text NOT NULL);"
    "CREATE TABLE @.login_failures ("
    " kind text NOT NULL,"
    " key text NOT NULL,"
    " failures bigint NOT NULL,"
    " last_ms bigint NOT NULL,"
    " PRIMARY KEY (kind, key));"
    "CREATE TABLE @.access_log ("
    " id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " at_s bigint NOT NULL,"
    " user_name text NOT NULL,"
    " address text NOT NULL,"
    " action text NOT NULL,"
    " what text NOT NULL,"
    " rows bigint);"
    "CREATE INDEX access_log_by_time ON @.access_log (at_s);"
    "CREATE FUNCTION @.access_log_append_only() RETURNS trigger LANGUAGE plpgsql AS $$"
    " BEGIN RAISE EXCEPTION 'the access log is append-only'; END $$;"
    "CREATE TRIGGER access_log_append_only BEFORE UPDATE ON @.access_log"
    " FOR EACH ROW EXECUTE FUNCTION @.access_log_append_only();";

// Version 9: retention. How far back each table was pruned (a reconcile
// takes a call that started before it, or a rejected line received before
// it, as pruned, not missing), and the mask that anonymises a dialled
// number (its last `digits` digits as X, as query/number_mask.h does).
static const char kVersion9[] =
    "CREATE TABLE @.pruned_before ("
    " kind text PRIMARY KEY CHECK (kind IN ('calls', 'rejected', 'anonymised')),"
    " before timestamp NOT NULL,"
    " pruned_at timestamptz NOT NULL DEFAULT now());"
    "CREATE FUNCTION @.masked_number(number text, digits integer) RETURNS text LANGUAGE plpgsql IMMUTABLE AS $$"
    " DECLARE masked text := number; todo integer := digits; i integer := length(number);"
    " BEGIN"
    "  WHILE i > 0 AND todo > 0 LOOP"
    "   IF substr(masked, i, 1) ~ '^[0-9]$' THEN"
    "    masked := overlay(masked PLACING 'X' FROM i FOR 1); todo := todo - 1;"
    "   END IF;"
    "   i := i - 1;"
    "  END LOOP;"
    "  RETURN masked;"
    " END $$;";

// No step drops a column of calls: a month's partition made after that is
// laid out unlike the table, and PostgreSQL 15 then leaves the generated
// row_hash NULL in the transition tables that keep call_digests.
static std::string Step(int version) {
  static const char* const kFixed[] = {kVersion1, kVersion2, kVersion3, kVersion4, kVersion5, kVersion6};
  if (version < 6) return kFixed[version];
  if (version == 6) return Version7();
  static const char* const kLater[] = {kVersion8, kVersion9};
  return kLater[version - 7];
}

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

// A schema name that can be quoted, and a connection that speaks UTF-8.
static bool Usable(PGconn* connection, const std::string& schema, std::string& error) {
  if (!IsSchemaName(schema)) {
    error = "the schema name \"" + schema + "\" is not a plain identifier";
    return false;
  }
  if (PQsetClientEncoding(connection, "UTF8") != 0) {
    error = "cannot set the client encoding to UTF8: " + PgError(connection);
    return false;
  }
  return true;
}

bool PrepareCentral(PGconn* connection, const std::string& schema, std::string& error) {
  if (!Usable(connection, schema, error)) return false;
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
    const std::string step = WithSchema(Step(version).c_str(), quoted) + "INSERT INTO " + quoted +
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

bool CheckCentral(PGconn* connection, const std::string& schema, std::string& error) {
  if (!Usable(connection, schema, error)) return false;
  const std::string quoted = QuotedName(schema);
  const std::string versions = quoted + ".schema_version";
  const char* values[] = {versions.c_str()};
  PgResult found(PQexecParams(connection, "SELECT to_regclass($1) IS NOT NULL", 1, nullptr, values, nullptr, nullptr, 0));
  if (PQresultStatus(found.get()) != PGRES_TUPLES_OK) {
    error = "cannot read the central store: " + PgResultError(found.get());
    return false;
  }
  if (std::string(PQgetvalue(found.get(), 0, 0)) != "t") {
    error = "the central store has no schema " + quoted + " (nothing was forwarded to it yet)";
    return false;
  }
  int version = 0;
  if (!ReadVersion(connection, quoted, version, error)) {
    error = "cannot read the version of the central schema " + quoted + ": " + error;
    return false;
  }
  if (version == kCentralSchemaVersion) return true;
  error = "the central schema " + quoted + " is of version " + std::to_string(version) +
          (version > kCentralSchemaVersion ? ", newer than this smdr-host: use a newer smdr-host"
                                           : "; a forward of this smdr-host upgrades it");
  return false;
}

}  // namespace smdr::host
