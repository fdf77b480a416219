#include "health/store_figures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "store/statement.h"

namespace smdr::host::health {

int64_t WallNowS() { return static_cast<int64_t>(time(nullptr)); }


static std::optional<int64_t> FileBytes(const std::string& path, bool missingIsZero) {
  struct stat status = {};
  if (stat(path.c_str(), &status) == 0) return static_cast<int64_t>(status.st_size);
  if (missingIsZero && errno == ENOENT) return 0;
  return std::nullopt;
}

// The spool holds one call per line; a torn last line is no call.
static std::optional<int64_t> SpoolCalls(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? std::optional<int64_t>(0) : std::nullopt;
  int64_t lines = 0;
  char buffer[65536];
  ssize_t got = 0;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) {
    for (ssize_t i = 0; i < got; ++i) lines += buffer[i] == '\n';
  }
  close(fd);
  if (got < 0) return std::nullopt;
  return lines;
}


static std::optional<int64_t> One(sqlite3* db, const char* sql, const std::string& parameter = "") {
  Statement statement(db, sql);
  if (!parameter.empty()) statement.Bind(parameter);
  if (!statement.ok()) return std::nullopt;
  switch (statement.Next()) {
    case Statement::Step::kRow:
      // No row of that kind: nothing to say (no call stored yet).
      if (statement.IsNull(0)) return std::nullopt;
      return statement.Int(0);
    case Statement::Step::kDone:
    case Statement::Step::kFailed:
      return std::nullopt;
  }
  return std::nullopt;
}

static std::string LocalToday() {
  const time_t now = time(nullptr);
  tm local = {};
  localtime_r(&now, &local);
  char text[16];
  strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

// Each query finds its rows through an index (the rowid, calls_by_date,
// calls_unforwarded, alert_deliveries_due): what it costs grows with the
// backlog and with today's calls, never with the store.
// A connection of its own for each read: a database replaced under the
// same name (a restore, a new disk) is read as it is now, and nothing is
// held open between reads.
void StoreFigureReader::ReadFromDatabase(StoreFigures& figures) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(dbPath_.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return;
  }
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> closing(db, sqlite3_close);
  sqlite3_busy_timeout(db, 1000);
  if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return;
  figures.lastCallReceivedS =
      One(db, "SELECT CAST(strftime('%s', received_at) AS INTEGER) FROM calls ORDER BY id DESC LIMIT 1");
  figures.callsToday = One(db, "SELECT count(*) FROM calls WHERE call_date = ?", LocalToday());
  figures.unforwardedCalls = One(db, "SELECT count(*) FROM calls WHERE forwarded = 0");
  figures.oldestUnforwardedReceivedS = One(
      db, "SELECT CAST(strftime('%s', received_at) AS INTEGER) FROM calls WHERE forwarded = 0 ORDER BY id LIMIT 1");
  figures.pendingDeliveries = One(db, "SELECT count(*) FROM alert_deliveries WHERE state = 'pending'");
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

StoreFigures StoreFigureReader::Read() {
  StoreFigures figures;
  figures.databaseBytes = FileBytes(dbPath_, false);
  figures.walBytes = FileBytes(dbPath_ + "-wal", true);
  figures.spoolCalls = SpoolCalls(dbPath_ + ".spool");
  if (figures.databaseBytes) ReadFromDatabase(figures);
  return figures;
}

}  // namespace smdr::host::health
