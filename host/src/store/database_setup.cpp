#include "store/database_setup.h"

#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "dates/clock.h"
#include "store/busy_wait.h"
#include "store/full_disk.h"
#include "store/path_problem.h"
#include "store/schema.h"
#include "store/statement.h"

namespace smdr::host {

static bool Busy(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// Runs `step` until it gives anything but busy, or the time is up; pauses of
// 1 ms doubling to 32 ms between tries, so that a lock held for a moment is
// taken soon after it goes.
static int WhileBusy(int busyTimeoutMs, const std::function<int()>& step) {
  const int64_t deadline = MonotonicMs() + busyTimeoutMs;
  int pauseMs = 1;
  for (;;) {
    const int code = step();
    if (!Busy(code) || MonotonicMs() >= deadline) return code;
    const timespec pause = {0, static_cast<long>(pauseMs) * 1000000};
    nanosleep(&pause, nullptr);
    if (pauseMs < 32) pauseMs *= 2;
  }
}

static int Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

static bool Failed(sqlite3* db, int code, const std::string& what, const std::string& path, std::string& error) {
  const std::string why = WriteFailedOnFullDisk(code, path) ? FullDiskText(path) : sqlite3_errmsg(db);
  error = what + " in " + path + ": " + why;
  return false;
}

// SQLITE_OK, or the result that stopped the upgrade with `error` set.
static int Upgrade(sqlite3* db, const std::string& path, const std::string& site, int busyTimeoutMs,
                   std::string& error) {
  std::string why;
  const int code = WhileBusy(busyTimeoutMs, [&] { return TryUpgradeSchema(db, site, why); });
  if (code == SQLITE_OK) return code;
  error = (WriteFailedOnFullDisk(code, path) ? "cannot upgrade the database: " + FullDiskText(path) : why) + " (" +
          path + ")";
  return code;
}

bool SetUpForWriting(sqlite3* db, const std::string& path, const std::string& site, int busyTimeoutMs,
                     std::string& error) {
  // 16 KiB pages for a file that has none yet (ChooseNewPageSize); it must
  // come before the switch to WAL, which writes the first page.
  int code = WhileBusy(busyTimeoutMs, [&] { return ChooseNewPageSize(db) ? SQLITE_OK : sqlite3_errcode(db); });
  if (code != SQLITE_OK) return Failed(db, code, "cannot set the page size", path, error);
  code = WhileBusy(busyTimeoutMs, [&] { return Exec(db, "PRAGMA journal_mode=WAL"); });
  if (code != SQLITE_OK) return Failed(db, code, "cannot switch to WAL mode", path, error);
  return Upgrade(db, path, site, busyTimeoutMs, error) == SQLITE_OK;
}

namespace {

// A connection closed whatever way the function leaves.
struct Connection {
  sqlite3* db = nullptr;
  ~Connection() { sqlite3_close(db); }
  bool Open(const std::string& path, int flags, int busyTimeoutMs, std::string& error) {
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) == SQLITE_OK) {
      WaitWhileBusy(db, busyTimeoutMs);
      return true;
    }
    error = "cannot open the database " + path + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
    return false;
  }
};

}  // namespace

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

// SQLite's word for it, unless the disk, the file or its folder says more.
static std::string ReadError(sqlite3* db, const std::string& path) {
  // A reader of a WAL database needs room for its shared-memory index.
  if (DiskIsFull(path)) return FullDiskText(path);
  if (std::string problem = DatabaseReadProblem(path); !problem.empty()) return problem;
  return sqlite3_errmsg(db);
}

bool UpgradeWhenOlder(const std::string& path, const std::string& site, int busyTimeoutMs, std::string& error) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    error = errno == ENOENT ? "no database at " + path : "cannot open the database " + path + ": " + strerror(errno);
    return false;
  }
  int version = 0;
  {
    Connection reading;
    if (!reading.Open(path, SQLITE_OPEN_READONLY, busyTimeoutMs, error)) return false;
    if (!ReadVersion(reading.db, version)) {
      // A reader of a WAL database needs room for its shared-memory index.
      error = "cannot read the database " + path + ": " + ReadError(reading.db, path);
      return false;
    }
    if (version == kSchemaVersion) return true;
    if (version > kSchemaVersion) return CheckSchemaVersion(reading.db, error);
    bool hasCalls = false;
    if (!HasCallsTable(reading.db, hasCalls)) {
      error = "cannot read the database " + path + ": " + ReadError(reading.db, path);
      return false;
    }
    if (!hasCalls) {
      error = path + " is not a database of calls (it has no calls table)";
      return false;
    }
  }
  // People run a report or the pages on the database an earlier smdr-host
  // filled and expect them to work: the upgrade is the collector's own,
  // step by step, each step in one transaction.
  const std::string older = path + " is of schema version " + std::to_string(version) + ", older than this smdr-host's " +
                            std::to_string(kSchemaVersion) + ", and could not be upgraded: ";
  const std::string remedy = "; upgrade it once as a user who may write " + path +
                             " and its folder (smdr-host status --db " + path + " does it)";
  Connection writing;
  std::string why;
  if (!writing.Open(path, SQLITE_OPEN_READWRITE, busyTimeoutMs, why)) {
    error = older + why + remedy;
    return false;
  }
  const int code = Upgrade(writing.db, path, site, busyTimeoutMs, why);
  if (code != SQLITE_OK) {
    const int primary = code & 0xff;
    const bool denied = sqlite3_db_readonly(writing.db, "main") == 1 || primary == SQLITE_READONLY ||
                        primary == SQLITE_CANTOPEN || primary == SQLITE_PERM || primary == SQLITE_AUTH;
    error = older + why + (denied ? remedy : "");
    return false;
  }
  return true;
}

}  // namespace smdr::host
