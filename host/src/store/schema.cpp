#include "store/schema.h"

#include "store/path_problem.h"
#include "store/statement.h"
#include "store/store_id.h"

namespace smdr::host {

// Version 1: the calls table as the first releases wrote it.
static const char kVersion1[] =
    "CREATE TABLE IF NOT EXISTS calls ("
    " id INTEGER PRIMARY KEY,"
    " call_date TEXT NOT NULL,"
    " call_start TEXT NOT NULL,"
    " duration_s INTEGER NOT NULL,"
    " extension TEXT NOT NULL,"
    " pulses INTEGER NOT NULL,"
    " dialed_number TEXT NOT NULL,"
    " call_kind INTEGER NOT NULL,"
    " reserved1 INTEGER NOT NULL,"
    " reserved2 INTEGER NOT NULL,"
    " source TEXT NOT NULL,"
    " received_at TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS calls_by_date ON calls(call_date);";

// Version 2: every call once. Sites, the import ledger, rejected lines, the
// identity index, and reception times in UTC (they were local time).
static const char kVersion2[] =
    "ALTER TABLE calls ADD COLUMN site TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE calls ADD COLUMN import_id INTEGER;"
    "UPDATE calls SET site = ?1;"
    "UPDATE calls SET received_at = strftime('%Y-%m-%dT%H:%M:%SZ', received_at, 'utc')"
    " WHERE received_at NOT LIKE '%Z';"
    "CREATE TABLE imports ("
    " id INTEGER PRIMARY KEY,"
    " site TEXT NOT NULL,"
    " source TEXT NOT NULL,"
    " file_size INTEGER,"
    " file_sha256 TEXT,"
    " file_identity TEXT,"
    " end_offset INTEGER,"
    " layout TEXT,"
    " started_at TEXT NOT NULL,"
    " finished_at TEXT,"
    " lines_read INTEGER NOT NULL DEFAULT 0,"
    " calls_stored INTEGER NOT NULL DEFAULT 0,"
    " duplicates_skipped INTEGER NOT NULL DEFAULT 0,"
    " calls_rejected INTEGER NOT NULL DEFAULT 0,"
    " status TEXT NOT NULL,"
    " error TEXT);"
    "CREATE INDEX imports_by_file ON imports(file_sha256);"
    "CREATE TABLE rejected ("
    " id INTEGER PRIMARY KEY,"
    " site TEXT NOT NULL,"
    " source TEXT NOT NULL,"
    " received_at TEXT NOT NULL,"
    " reason TEXT NOT NULL,"
    " log_text TEXT NOT NULL,"
    " line BLOB NOT NULL,"
    " import_id INTEGER);"
    "CREATE INDEX rejected_by_time ON rejected(received_at);"
    "CREATE INDEX rejected_identity ON rejected(site, line);"
    "CREATE INDEX calls_identity ON calls"
    "(site, call_start, extension, dialed_number, duration_s, pulses, call_kind);";

// Version 3: call accounting. Costs on the calls, the tariffs that made
// them, the extension directory.
static const char kVersion3[] =
    "ALTER TABLE calls ADD COLUMN destination TEXT;"
    "ALTER TABLE calls ADD COLUMN class TEXT;"
    "ALTER TABLE calls ADD COLUMN cost_cents INTEGER;"
    "ALTER TABLE calls ADD COLUMN tariff_id INTEGER;"
    "CREATE TABLE tariffs ("
    " id INTEGER PRIMARY KEY,"
    " file_name TEXT NOT NULL,"
    " sha256 TEXT NOT NULL,"
    " loaded_at TEXT NOT NULL,"
    " currency TEXT NOT NULL);"
    "CREATE TABLE tariff_rows ("
    " tariff_id INTEGER NOT NULL,"
    " line INTEGER NOT NULL,"
    " prefix TEXT NOT NULL,"
    " destination TEXT NOT NULL,"
    " class TEXT NOT NULL,"
    " connect_fee INTEGER NOT NULL,"
    " per_minute INTEGER NOT NULL,"
    " first_s INTEGER NOT NULL,"
    " next_s INTEGER NOT NULL,"
    " minimum INTEGER NOT NULL,"
    " valid_from TEXT,"
    " PRIMARY KEY (tariff_id, line));"
    "CREATE TABLE extensions ("
    " extension TEXT PRIMARY KEY,"
    " name TEXT NOT NULL,"
    " department TEXT NOT NULL);"
    "CREATE INDEX calls_by_start ON calls(call_start);"
    "CREATE INDEX calls_by_extension ON calls(extension, call_start);";

// Version 4: forwarding to a central store. What has reached it, and when
// it last answered.
static const char kVersion4[] =
    "ALTER TABLE calls ADD COLUMN forwarded INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE rejected ADD COLUMN forwarded INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE imports ADD COLUMN forwarded INTEGER NOT NULL DEFAULT 0;"
    "CREATE INDEX calls_unforwarded ON calls(id) WHERE forwarded = 0;"
    "CREATE TABLE forward_state ("
    " key TEXT PRIMARY KEY,"
    " value TEXT NOT NULL);";

// Version 5: the store's identity. A random id made with the database (?2),
// the key of its rows in a central store beside their local ids. Rows an
// older database held may have reached a central store already under the
// key of their site: up to the ids noted here they keep that key, so that
// a row sent again (re-rated, or a batch whose mark was lost) is still the
// same row there.
static const char kVersion5[] =
    "CREATE TABLE store_meta ("
    " key TEXT PRIMARY KEY,"
    " value TEXT NOT NULL);"
    "INSERT INTO store_meta (key, value) VALUES ('store_id', ?2);"
    "INSERT INTO store_meta (key, value) SELECT 'site_keyed_calls_to', coalesce(max(id), 0) FROM calls;"
    "INSERT INTO store_meta (key, value) SELECT 'site_keyed_rejected_to', coalesce(max(id), 0) FROM rejected;"
    "INSERT INTO store_meta (key, value) SELECT 'site_keyed_imports_to', coalesce(max(id), 0) FROM imports;";

// Version 6: alerts. Each alert raised, written with the call behind it,
// and its delivery to each channel, retried until sent or given up.
static const char kVersion6[] =
    "CREATE TABLE alerts ("
    " id INTEGER PRIMARY KEY,"
    " uid TEXT NOT NULL UNIQUE,"
    " site TEXT NOT NULL,"
    " rule TEXT NOT NULL,"
    " kind TEXT NOT NULL,"
    " call_id INTEGER,"
    " raised_at TEXT NOT NULL,"
    " event_time TEXT NOT NULL,"
    " subject TEXT NOT NULL,"
    " body TEXT NOT NULL,"
    " json TEXT NOT NULL);"
    "CREATE INDEX alerts_by_rule ON alerts(site, rule, kind, event_time);"
    "CREATE INDEX alerts_by_time ON alerts(event_time);"
    "CREATE TABLE alert_deliveries ("
    " alert INTEGER NOT NULL REFERENCES alerts(id),"
    " channel TEXT NOT NULL,"
    " state TEXT NOT NULL DEFAULT 'pending',"
    " attempts INTEGER NOT NULL DEFAULT 0,"
    " created_ms INTEGER NOT NULL,"
    " next_attempt_ms INTEGER NOT NULL,"
    " last_error TEXT,"
    " sent_at TEXT,"
    " PRIMARY KEY (alert, channel));"
    "CREATE INDEX alert_deliveries_due ON alert_deliveries(next_attempt_ms) WHERE state = 'pending';";

// Version 7: fewer indexes to keep up on every insert. A call's date is the
// date of its start, so calls_by_start answers whatever calls_by_date did;
// the identity check finds its candidates through calls_by_extension (the
// extension and the start, rarely more than one call) and compares the rest
// on the row.
static const char kVersion7[] =
    "DROP INDEX IF EXISTS calls_by_date;"
    "DROP INDEX IF EXISTS calls_identity;";

// Version 8: reports through the outbox. A report's CSV goes with it as a
// mail attachment, and each delivery has its own end, since a report is
// tried longer than an alert; the deliveries of before keep the 24 hours
// an alert had.
static const char kVersion8[] =
    "ALTER TABLE alerts ADD COLUMN attachment_name TEXT;"
    "ALTER TABLE alerts ADD COLUMN attachment TEXT;"
    "ALTER TABLE alert_deliveries ADD COLUMN expires_ms INTEGER NOT NULL DEFAULT 0;"
    "UPDATE alert_deliveries SET expires_ms = created_ms + 86400000;";

// Version 9: a followed file rotated while no run read it, and gone when
// the next run began: that input's row names the file the last run read
// ("dev:inode:btime") and the offset from which its bytes could not be read.
static const char kVersion9[] =
    "ALTER TABLE imports ADD COLUMN unread_identity TEXT;"
    "ALTER TABLE imports ADD COLUMN unread_from INTEGER;";

// Version 10: layouts read from description files. A call's direction (the
// calls stored before were all outgoing: the first module reads no other),
// and what such a layout may print beyond the contract's arguments: the
// trunk, the caller's number, the account code and the PBX's own cost.
static const char kVersion10[] =
    "ALTER TABLE calls ADD COLUMN direction TEXT NOT NULL DEFAULT 'outgoing';"
    "ALTER TABLE calls ADD COLUMN trunk TEXT;"
    "ALTER TABLE calls ADD COLUMN caller_number TEXT;"
    "ALTER TABLE calls ADD COLUMN account_code TEXT;"
    "ALTER TABLE calls ADD COLUMN pbx_cost_cents INTEGER;";

// Version 11: comparing with a central store. Calls copied back from it
// keep their key there: a database restored from an earlier copy has lost
// calls that the central store still holds under the database's store id
// and their old local ids; copied back, they get new ids here and go on
// under their old key. And the digests of whole ranges of 8,192 ids that a
// comparison computed, so that the next one computes only what is new
// (store/kept_digests.h: what changes a row drops its range's).
static const char kVersion11[] =
    "CREATE TABLE IF NOT EXISTS central_keys ("
    " call_id INTEGER PRIMARY KEY REFERENCES calls(id),"
    " store_id TEXT NOT NULL,"
    " local_id INTEGER NOT NULL);"
    "CREATE UNIQUE INDEX IF NOT EXISTS central_keys_by_key ON central_keys(store_id, local_id);"
    "CREATE TABLE IF NOT EXISTS forward_digests ("
    " tbl TEXT NOT NULL,"
    " store_id TEXT NOT NULL,"
    " bucket INTEGER NOT NULL,"
    " rows INTEGER NOT NULL,"
    " digest INTEGER NOT NULL,"
    " PRIMARY KEY (tbl, bucket, store_id)) WITHOUT ROWID;"
    "CREATE TRIGGER IF NOT EXISTS calls_digest_deleted AFTER DELETE ON calls BEGIN"
    " DELETE FROM forward_digests WHERE tbl = 'calls' AND bucket = (old.id - 1) / 8192; END;"
    "CREATE TRIGGER IF NOT EXISTS rejected_digest_changed AFTER UPDATE OF site, source, received_at, reason, line"
    " ON rejected BEGIN DELETE FROM forward_digests WHERE tbl = 'rejected' AND bucket = (old.id - 1) / 8192; END;"
    "CREATE TRIGGER IF NOT EXISTS rejected_digest_deleted AFTER DELETE ON rejected BEGIN"
    " DELETE FROM forward_digests WHERE tbl = 'rejected' AND bucket = (old.id - 1) / 8192; END;"
    "CREATE TRIGGER IF NOT EXISTS imports_digest_changed AFTER UPDATE OF site, source, started_at, file_size,"
    " file_sha256, file_identity, end_offset, layout, finished_at, lines_read, calls_stored, duplicates_skipped,"
    " calls_rejected, status, error ON imports BEGIN"
    " DELETE FROM forward_digests WHERE tbl = 'imports' AND bucket = (old.id - 1) / 8192; END;"
    "CREATE TRIGGER IF NOT EXISTS imports_digest_deleted AFTER DELETE ON imports BEGIN"
    " DELETE FROM forward_digests WHERE tbl = 'imports' AND bucket = (old.id - 1) / 8192; END;";

// Version 12: the people who read the calls. Accounts with their role and
// scope (departments and sites), signed-in sessions by the digest of their
// token, failed sign-ins per account and per address (to the millisecond), and the access log,
// which takes no UPDATE (its rows go only by the prune of its retention).
// Times are whole seconds since 1970, as the central store keeps them.
static const char kVersion12[] =
    "CREATE TABLE users ("
    " id INTEGER PRIMARY KEY,"
    " name TEXT NOT NULL UNIQUE,"
    " role TEXT NOT NULL CHECK (role IN ('admin', 'manager', 'viewer')),"
    " mail TEXT NOT NULL DEFAULT '',"
    " password_hash TEXT NOT NULL,"
    " created_s INTEGER NOT NULL);"
    "CREATE TABLE user_scopes ("
    " user_id INTEGER NOT NULL,"
    " kind TEXT NOT NULL CHECK (kind IN ('department', 'site')),"
    " value TEXT NOT NULL,"
    " PRIMARY KEY (user_id, kind, value));"
    "CREATE TABLE sessions ("
    " token_hash TEXT PRIMARY KEY,"
    " user_id INTEGER NOT NULL,"
    " created_s INTEGER NOT NULL,"
    " seen_s INTEGER NOT NULL,"
    " address TEXT NOT NULL);"
    "CREATE TABLE login_failures ("
    " kind TEXT NOT NULL,"
    " key TEXT NOT NULL,"
    " failures INTEGER NOT NULL,"
    " last_ms INTEGER NOT NULL,"
    " PRIMARY KEY (kind, key));"
    "CREATE TABLE access_log ("
    " id INTEGER PRIMARY KEY,"
    " at_s INTEGER NOT NULL,"
    " user_name TEXT NOT NULL,"
    " address TEXT NOT NULL,"
    " action TEXT NOT NULL,"
    " what TEXT NOT NULL,"
    " rows INTEGER);"
    "CREATE INDEX access_log_by_time ON access_log(at_s);"
    "CREATE TRIGGER access_log_append_only BEFORE UPDATE ON access_log"
    " BEGIN SELECT RAISE(ABORT, 'the access log is append-only'); END;";

// Version 13: retention. The ids of the calls and rejected lines a prune
// removed (or, for calls, anonymised), as ranges under the store id they
// were stored with, so that neither a forward nor a reconcile sends them
// again or misses them centrally; a range holds only ids pruned or never
// used.
static const char kVersion13[] =
    "CREATE TABLE pruned_ranges ("
    " store_id TEXT NOT NULL,"
    " kind TEXT NOT NULL CHECK (kind IN ('calls', 'rejected')),"
    " first_id INTEGER NOT NULL,"
    " last_id INTEGER NOT NULL,"
    " how TEXT NOT NULL CHECK (how IN ('deleted', 'anonymised')),"
    " before TEXT NOT NULL,"
    " pruned_at TEXT NOT NULL,"
    " PRIMARY KEY (store_id, kind, how, first_id));"
    "CREATE INDEX pruned_ranges_by_id ON pruned_ranges(kind, how, first_id);";

// Version 14: a report mailed to one person (a manager's own report): the
// delivery's recipient instead of the channel's addresses.
static const char kVersion14[] = "ALTER TABLE alert_deliveries ADD COLUMN recipient TEXT;";

static const char* const kSteps[kSchemaVersion] = {kVersion1,  kVersion2,  kVersion3,  kVersion4,  kVersion5,
                                                    kVersion6,  kVersion7,  kVersion8,  kVersion9,  kVersion10,
                                                    kVersion11, kVersion12, kVersion13, kVersion14};

static int UserVersion(sqlite3* db) {
  Statement statement(db, "PRAGMA user_version");
  if (!statement.ok() || statement.Next() != Statement::Step::kRow) return -1;
  return static_cast<int>(statement.Int(0));
}

// Runs every statement of `sql`, binding ?1 to `site` and ?2 to `storeId`
// wherever they appear.
static bool RunStatements(sqlite3* db, const char* sql, const std::string& site, const std::string& storeId) {
  std::string_view script = sql;
  while (!script.empty()) {
    Statement statement(db, script, script);
    if (statement.empty()) continue;
    if (!statement.ok()) return false;
    const int parameters = statement.ParameterCount();
    if (parameters >= 1) statement.BindBorrowed(site);
    if (parameters >= 2) statement.BindBorrowed(storeId);
    if (statement.Next() == Statement::Step::kFailed) return false;
  }
  return true;
}

static std::string NewerMessage(int version) {
  return "the database is of schema version " + std::to_string(version) + ", newer than this smdr-host (" +
         std::to_string(kSchemaVersion) + "): use a newer smdr-host";
}

// 16 KiB instead of SQLite's 4 KiB: a calls row and its three index entries
// touch the same number of pages, but the trees are a level flatter and a
// page has four times the room before it splits. Measured on an import of
// 194,022 calls into a new database: about a quarter less time.
bool ChooseNewPageSize(sqlite3* db) {
  return sqlite3_exec(db, "PRAGMA page_size = 16384", nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The step's SQLite result, taken before a ROLLBACK overwrites it.
static int Failed(sqlite3* db, const std::string& what, std::string& error) {
  const int code = sqlite3_errcode(db);
  error = what + sqlite3_errmsg(db);
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return code == SQLITE_OK ? SQLITE_ERROR : code;
}

int TryUpgradeSchema(sqlite3* db, const std::string& site, std::string& error) {
  // A current database needs no write lock to say so: a run beside a long
  // writer goes on to its own first transaction, which waits its turn.
  const int found = UserVersion(db);
  if (found < 0) {
    error = std::string("cannot read the schema version: ") + sqlite3_errmsg(db);
    return sqlite3_errcode(db) == SQLITE_OK ? SQLITE_ERROR : sqlite3_errcode(db);
  }
  if (found == kSchemaVersion) return SQLITE_OK;
  if (found > kSchemaVersion) {
    error = NewerMessage(found);
    return SQLITE_ERROR;
  }
  // Made once, used only by the step that gives the store its id.
  const std::string storeId = NewStoreId();
  if (storeId.empty()) {
    error = "cannot make a store id: no random bytes";
    return SQLITE_ERROR;
  }
  for (;;) {
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      return Failed(db, "cannot start the schema upgrade: ", error);
    }
    // Read again under the lock: another process may have upgraded it.
    const int version = UserVersion(db);
    if (version < 0) return Failed(db, "cannot read the schema version: ", error);
    if (version >= kSchemaVersion) {
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      if (version == kSchemaVersion) return SQLITE_OK;
      error = NewerMessage(version);
      return SQLITE_ERROR;
    }
    const std::string bump = "PRAGMA user_version = " + std::to_string(version + 1);
    if (!RunStatements(db, kSteps[version], site, storeId) ||
        sqlite3_exec(db, bump.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      return Failed(db, "cannot upgrade the database to schema version " + std::to_string(version + 1) + ": ",
                    error);
    }
  }
}

bool UpgradeSchema(sqlite3* db, const std::string& site, std::string& error) {
  return TryUpgradeSchema(db, site, error) == SQLITE_OK;
}

bool CheckSchemaVersion(sqlite3* db, std::string& error) {
  const int version = UserVersion(db);
  if (version == kSchemaVersion) return true;
  if (version < 0) {
    const char* file = sqlite3_db_filename(db, "main");
    const std::string problem = file != nullptr ? DatabaseReadProblem(file) : "";
    error = std::string("cannot read the schema version: ") + (problem.empty() ? sqlite3_errmsg(db) : problem);
  } else if (version > kSchemaVersion) {
    error = NewerMessage(version);
  } else {
    // Only after an upgrade that another process undid: the readers upgrade
    // an older database before they check (store/database_setup.h).
    error = "the database is of schema version " + std::to_string(version) + ", older than this smdr-host's " +
            std::to_string(kSchemaVersion);
  }
  return false;
}

}  // namespace smdr::host
