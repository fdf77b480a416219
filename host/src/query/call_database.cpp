#include "query/call_database.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "store/path_problem.h"
#include "store/statement.h"
#include "store/schema.h"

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

// SQLite's word for it, unless the file or its folder says more.
static std::string ReadError(sqlite3* db, const std::string& path) {
  if (std::string problem = DatabaseReadProblem(path); !problem.empty()) return problem;
  return sqlite3_errmsg(db);
}

static bool ReadVersion(sqlite3* db, int& version) {
  Statement statement(db, "PRAGMA user_version");
  if (!statement.ok() || statement.Next() != Statement::Step::kRow) return false;
  version = static_cast<int>(statement.Int(0));
  return true;
}

static bool HasCallsTable(sqlite3* db, bool& found) {
  Statement statement(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'calls'");
  if (!statement.ok()) return false;
  const Statement::Step step = statement.Next();
  found = step == Statement::Step::kRow;
  return step != Statement::Step::kFailed;
}

bool CallDatabase::BeginRead(std::string& error) {
  if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  error = std::string("cannot start reading the database: ") + sqlite3_errmsg(db_);
  return false;
}

bool CallDatabase::Open(const std::string& path, const std::string& upgradeSite, std::string& error) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    error = errno == ENOENT ? "no database at " + path : "cannot open the database " + path + ": " + strerror(errno);
    return false;
  }
  if (!OpenAs(path, SQLITE_OPEN_READONLY, error)) return false;
  int version = 0;
  if (!ReadVersion(db_, version)) {
    error = "cannot read the database " + path + ": " + ReadError(db_, path);
    return false;
  }
  if (version == kSchemaVersion) return true;
  if (version > kSchemaVersion) {
    CheckSchemaVersion(db_, error);
    return false;
  }
  bool hasCalls = false;
  if (!HasCallsTable(db_, hasCalls)) {
    error = "cannot read the database " + path + ": " + ReadError(db_, path);
    return false;
  }
  if (!hasCalls) {
    error = path + " is not a database of calls (it has no calls table)";
    return false;
  }
  // An older database is upgraded here rather than refused: people run a
  // report on the database an earlier smdr-host filled and expect it to
  // work. The upgrade is the collector's own, step by step, each step in one
  // transaction; the report then reads through a read-only connection.
  if (!OpenAs(path, SQLITE_OPEN_READWRITE, error)) return false;
  if (!UpgradeSchema(db_, upgradeSite, error)) {
    error = "cannot read " + path + ": " + error;
    return false;
  }
  return OpenAs(path, SQLITE_OPEN_READONLY, error);
}

}  // namespace smdr::host
