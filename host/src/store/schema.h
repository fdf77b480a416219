// The database's schema and its numbered upgrade steps. The version lives in
// the file (PRAGMA user_version); a new database runs every step from 0.
#pragma once

#include <sqlite3.h>

#include <string>

namespace smdr::host {

inline constexpr int kSchemaVersion = 12;

// Sets the page size of a database that has no pages yet; a no-op on an
// existing one (its size can only change by rewriting the file). Must come
// before the switch to WAL, which writes the first page. False when SQLite
// refused the pragma.
bool ChooseNewPageSize(sqlite3* db);

// Brings an open read-write database to kSchemaVersion, each step in one
// transaction. `site` fills the site of rows written before sites existed.
// False with `error` set when the file is of a newer version or a step
// failed (that step then changed nothing).
bool UpgradeSchema(sqlite3* db, const std::string& site, std::string& error);

// For readers: false with `error` set unless the database is of exactly
// kSchemaVersion (an older one is upgraded by the next collecting run).
bool CheckSchemaVersion(sqlite3* db, std::string& error);

}  // namespace smdr::host
