/*
 * Makes a checked copy of the calls database and thins out older copies. CopyDatabase writes to a
 * temporary name beside the target, has Backup fill it and Check test it and count its calls, and
 * renames it at the end, so an unchecked copy does not appear under the target's name.
 * KeepNewestCopies recognises copies by the name pattern that CopyNameIn produces and relies on
 * its time stamp for their age, so the pattern has to stay the same in both.
 */
#include "store/database_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "store/statement.h"

namespace smdr::host {

namespace {
struct Connection {
  // SQLite usually leaves a handle even when opening fails, and it has to be closed too; closing a
  // null one does nothing.
  ~Connection() { sqlite3_close(db); }
  sqlite3* db = nullptr;
};
}  // namespace

static std::string FileName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

static std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // For "/calls.db" the slash is at 0 and the folder is the root, where substr would give an empty
  // name.
  return slash == 0 ? "/" : path.substr(0, slash);
}

static std::string Stem(const std::string& database) {
  std::string name = FileName(database);
  // "calls.db" gives "calls"; a file named just ".db" keeps its name, since nothing would be left
  // of it.
  if (name.size() > 3 && name.ends_with(".db")) name.resize(name.size() - 3);
  return name;
}

std::string CopyNameIn(const std::string& folder, const std::string& database) {
  const time_t now = time(nullptr);
  tm utc = {};
  gmtime_r(&now, &utc);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  return folder + (folder.ends_with("/") ? "" : "/") + Stem(database) + "-" + stamp + ".db";
}

// The copy's page 1 still says WAL, as the database's does; a copy is one
// plain file.
static bool Check(sqlite3* db, int64_t& calls, std::string& error) {
  if (sqlite3_exec(db, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    error = std::string("cannot make the copy a file of its own: ") + sqlite3_errmsg(db);
    return false;
  }
  Statement integrity(db, "PRAGMA integrity_check");
  std::string verdict;
  Statement::Step step = Statement::Step::kRow;
  // The check answers with a single "ok" or with a row for each problem, so the rows are joined
  // before the comparison. Ending on anything but kDone means that the check itself did not
  // finish.
  while (integrity.ok() && (step = integrity.Next()) == Statement::Step::kRow) {
    if (!verdict.empty()) verdict += "; ";
    verdict += integrity.Text(0);
  }
  if (!integrity.ok() || step != Statement::Step::kDone) {
    error = std::string("cannot check the copy: ") + sqlite3_errmsg(db);
    return false;
  }
  if (verdict != "ok") {
    error = "the copy fails the integrity check: " + verdict;
    return false;
  }
  Statement count(db, "SELECT count(*) FROM calls");
  if (!count.ok() || count.Next() != Statement::Step::kRow) {
    error = "the copy holds no calls table: is the database one of smdr-host's? (" + count.error() + ")";
    return false;
  }
  calls = count.Int(0);
  return true;
}

// A rename changes the folder, not the file, so the folder is synced for the new name to survive a
// power failure.
static bool SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  close(fd);
  return synced;
}

// Copies every page in one step: one read transaction, one state of the
// database, however busy its writers are (a WAL database lets them go on).
static bool Backup(sqlite3* source, sqlite3* target, int busyTimeoutMs, std::string& error) {
  sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
  if (backup == nullptr) {
    error = std::string("cannot start the copy: ") + sqlite3_errmsg(target);
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyTimeoutMs);
  int step = SQLITE_OK;
  // Busy and locked are passing states and are tried again every 50 ms until the deadline; any
  // other result ends the loop. With a timeout of 0 there is one try.
  while ((step = sqlite3_backup_step(backup, -1)) == SQLITE_BUSY || step == SQLITE_LOCKED) {
    if (std::chrono::steady_clock::now() >= deadline) break;
    sqlite3_sleep(50);
  }
  // Has to run after a failed step too, as it frees the backup and ends its hold on the source.
  // Its own result counts only if the step got to the end.
  const int finished = sqlite3_backup_finish(backup);
  if (step == SQLITE_DONE && finished == SQLITE_OK) return true;
  error = std::string("cannot copy the database: ") +
          sqlite3_errstr(step == SQLITE_DONE ? finished : step);
  return false;
}

bool CopyDatabase(const std::string& from, const std::string& to, bool replace, int busyTimeoutMs, DatabaseCopy& copy,
                  std::string& error) {
  struct stat status = {};
  // lstat does not follow links, so a symbolic link that points nowhere also counts as existing.
  if (!replace && lstat(to.c_str(), &status) == 0) {
    error = to + " exists already (--force replaces it)";
    return false;
  }
  if (stat(from.c_str(), &status) != 0) {
    error = "cannot read the database " + from + ": " + strerror(errno);
    return false;
  }
  Connection source;
  if (sqlite3_open_v2(from.c_str(), &source.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    error = "cannot open the database " + from + ": " + sqlite3_errmsg(source.db);
    return false;
  }
  sqlite3_busy_timeout(source.db, busyTimeoutMs);
  // Written beside its name and renamed once checked.
  const std::string part = to + ".part-" + std::to_string(getpid());
  unlink(part.c_str());
  bool copied = false;
  {
    // Closed at the end of this block, so that SQLite has let go of the file before it is renamed
    // or removed.
    Connection target;
    if (sqlite3_open_v2(part.c_str(), &target.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
      error = "cannot write the copy " + part + ": " + sqlite3_errmsg(target.db);
    } else {
      copied = Backup(source.db, target.db, busyTimeoutMs, error) && Check(target.db, copy.calls, error);
    }
  }
  if (copied && rename(part.c_str(), to.c_str()) != 0) {
    error = "cannot name the copy " + to + ": " + strerror(errno);
    copied = false;
  }
  if (!copied) {
    unlink(part.c_str());
    unlink((part + "-journal").c_str());
    return false;
  }
  SyncFolder(Folder(to));
  copy.path = to;
  return true;
}

// NAME-YYYYMMDDTHHMMSSZ.db
static bool IsCopyName(const std::string& name, const std::string& stem) {
  static constexpr size_t kStamp = 16;  // YYYYMMDDTHHMMSSZ
  // For the stem "calls" a copy has 5 + 1 + 16 + 3 = 25 characters. The exact length keeps out
  // files of a database named "calls-old", whose names also begin with "calls-".
  if (name.size() != stem.size() + 1 + kStamp + 3 || !name.starts_with(stem + "-") || !name.ends_with(".db")) {
    return false;
  }
  const std::string stamp = name.substr(stem.size() + 1, kStamp);
  for (size_t i = 0; i < kStamp; ++i) {
    const bool digit = stamp[i] >= '0' && stamp[i] <= '9';
    // Position 8 holds the T and position 15 the Z; the rest must be digits, though not
    // necessarily a real date.
    if (i == 8 ? stamp[i] != 'T' : i == kStamp - 1 ? stamp[i] != 'Z' : !digit) return false;
  }
  return true;
}

bool KeepNewestCopies(const std::string& folder, const std::string& database, int keep,
                      std::vector<std::string>& removed, std::string& error) {
  removed.clear();
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    error = "cannot read the folder " + folder + ": " + strerror(errno);
    return false;
  }
  const std::string stem = Stem(database);
  std::vector<std::string> copies;
  while (const dirent* entry = readdir(dir)) {
    if (IsCopyName(entry->d_name, stem)) copies.emplace_back(entry->d_name);
  }
  closedir(dir);
  // Same stem and fixed-width UTC stamps make name order the order of age, oldest first.
  std::sort(copies.begin(), copies.end());
  const size_t kept = static_cast<size_t>(std::max(keep, 0));
  // With 5 copies and keep at 2, indexes 0 to 2 go. Adding on the left avoids size() - kept, which
  // would wrap around when there are fewer copies than are kept. A negative keep counts as 0 and
  // removes them all.
  for (size_t i = 0; i + kept < copies.size(); ++i) {
    const std::string path = folder + (folder.ends_with("/") ? "" : "/") + copies[i];
    if (unlink(path.c_str()) != 0) {
      error = "cannot remove the old copy " + path + ": " + strerror(errno);
      // Stops at the first failure; `removed` then lists the copies already gone.
      return false;
    }
    removed.push_back(path);
  }
  return true;
}

}  // namespace smdr::host
