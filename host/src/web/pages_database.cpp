#include "web/pages_database.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "store/schema.h"

namespace smdr::host::web {

sqlite3* OpenPagesDatabase(const std::string& path, std::string& error) {
  struct stat status = {};
  if (stat(path.c_str(), &status) != 0) {
    error = "no database at " + path + ": " + strerror(errno);
    return nullptr;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
    error = "cannot open " + path + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 2000);
  std::string schemaError;
  if (!CheckSchemaVersion(db, schemaError)) {
    error = path + ": " + schemaError;
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

}  // namespace smdr::host::web
