#include "query/call_database.h"

#include "store/database_setup.h"

namespace smdr::host {

// A reader waits this long for a collector's write transaction to end.
static constexpr int kBusyTimeoutMs = 5000;

CallDatabase::~CallDatabase() { Close(); }

void CallDatabase::Close() {
  if (db_ != nullptr) sqlite3_close(db_);
  db_ = nullptr;
}

bool CallDatabase::OpenAs(const std::string& path, int flags, std::string& error) {
  Close();
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    error = "cannot open the database " + path + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
    Close();
    return false;
  }
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  return true;
}

bool CallDatabase::BeginRead(std::string& error) {
  if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  error = std::string("cannot start reading the database: ") + sqlite3_errmsg(db_);
  return false;
}

bool CallDatabase::Open(const std::string& path, const std::string& upgradeSite, std::string& error) {
  // An older database is upgraded first, then read through a read-only
  // connection.
  if (!UpgradeWhenOlder(path, upgradeSite, kBusyTimeoutMs, error)) return false;
  return OpenAs(path, SQLITE_OPEN_READONLY, error);
}

}  // namespace smdr::host
