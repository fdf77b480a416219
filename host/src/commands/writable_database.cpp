/*
 * Opens a SQLite connection for writing, sets its busy wait and then prepares the schema, in that
 * order, so that the preparation already waits for other writers. The object owns the connection
 * and closes it when destroyed.
 */
#include "commands/writable_database.h"

#include "commands/common_options.h"
#include "store/busy_wait.h"
#include "store/database_setup.h"

namespace smdr::host {

WritableDatabase::~WritableDatabase() {
  if (db_ != nullptr) sqlite3_close(db_);
}

bool WritableDatabase::Open(const std::string& path, bool create, int busyTimeoutMs, std::string& error) {
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails. It carries the message and still
    // has to be closed, which the destructor does.
    error = "cannot open the database " + path + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
    return false;
  }
  WaitWhileBusy(db_, busyTimeoutMs);
  // As the collector keeps it, so that a collector can write meanwhile.
  if (!SetUpForWriting(db_, path, DefaultSiteName(), busyTimeoutMs, error)) return false;
  return true;
}

}  // namespace smdr::host
