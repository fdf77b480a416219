#include "web/pages_database.h"

#include "store/database_setup.h"
#include "store/schema.h"

namespace smdr::host::web {

// A page waits this long for a collector's write transaction to end.
static constexpr int kBusyTimeoutMs = 2000;

sqlite3* OpenPagesDatabase(const std::string& path, const std::string& upgradeSite, std::string& error) {
  // Upgraded once at start when it is older: the pages read the current
  // schema only.
  if (!UpgradeWhenOlder(path, upgradeSite, kBusyTimeoutMs, error)) return nullptr;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
    error = "cannot open " + path + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  std::string schemaError;
  if (!CheckSchemaVersion(db, schemaError)) {
    error = path + ": " + schemaError;
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

}  // namespace smdr::host::web
