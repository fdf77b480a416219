// The database's schema and its numbered upgrade steps. The version lives in
// the file (PRAGMA user_version); a new database runs every step from 0.
#pragma once

#include <sqlite3.h>

#include <string>

namespace smdr::host {

inline constexpr int kSchemaVersion = 14;

// Sets the page size of a database that has no pages yet; a no-op on an
// existing one (its size can only change by rewriting the file). Must come
// before the switch to WAL, which writes the first page. False when SQLite
// refused the pragma.
bool ChooseNewPageSize(sqlite3* db);

// Brings an open read-write database to kSchemaVersion, each step in one
// transaction. `site` fills the site of rows written before sites existed.
// A database of the current version is only read, without a write lock.
// SQLITE_OK, or the SQLite result that stopped it (SQLITE_ERROR for a file
// of a newer version) with `error` set; a step that failed changed nothing.
// Writers call it through SetUpForWriting or UpgradeWhenOlder
// (store/database_setup.h), which wait for a busy database.
int TryUpgradeSchema(sqlite3* db, const std::string& site, std::string& error);
// The same, true when the database is current now; no waiting beyond the
// connection's busy handler (for a database no other process uses).
bool UpgradeSchema(sqlite3* db, const std::string& site, std::string& error);

// For readers: false with `error` set unless the database is of exactly
// kSchemaVersion (UpgradeWhenOlder has brought an older one there first).
bool CheckSchemaVersion(sqlite3* db, std::string& error);

}  // namespace smdr::host
