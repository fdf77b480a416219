/*
 * Runs SQL through one StoreReader that stands either on a SQLite connection or on the central
 * store. UseLocal, OpenLocal or OpenCentral has to succeed before a statement runs, because Query
 * and Exec use the reader without testing it. Both see to the central connection first, and the
 * transaction calls go through Exec. The mutex is not taken here: callers hold it around their
 * statements.
 */
#include "people/people_store.h"

#include <time.h>

#include "forward/central_connection.h"
#include "forward/central_schema.h"
#include "query/sqlite_reader.h"
#include "store/schema.h"

namespace smdr::host::people {

int64_t NowSeconds() {
  timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec);
}

int64_t NowMilliseconds() {
  timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  // Nanoseconds are cut to whole milliseconds: 5 s and 250,999,999 ns give 5250.
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

PeopleStore::~PeopleStore() {
  // The reader works on the connection, so it goes before the close. A connection given to
  // UseLocal is not in owned_ and stays open for its owner.
  reader_.reset();
  if (owned_ != nullptr) sqlite3_close(owned_);
}

void PeopleStore::UseLocal(sqlite3* db) {
  reader_ = std::make_unique<SqliteReader>(db);
  central_ = nullptr;
}

bool PeopleStore::OpenLocal(const std::string& path, int busyTimeoutMs, std::string& error) {
  if (sqlite3_open_v2(path.c_str(), &owned_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
    error = "cannot open " + path + " for writing: " + (owned_ != nullptr ? sqlite3_errmsg(owned_) : "out of memory");
    // SQLite may hand back a handle even when opening fails; it holds the message read above and
    // still has to be closed. Closing null does nothing.
    sqlite3_close(owned_);
    owned_ = nullptr;
    return false;
  }
  sqlite3_busy_timeout(owned_, busyTimeoutMs);
  std::string schemaError;
  if (!CheckSchemaVersion(owned_, schemaError)) {
    error = path + ": " + schemaError;
    sqlite3_close(owned_);
    owned_ = nullptr;
    return false;
  }
  UseLocal(owned_);
  return true;
}

bool PeopleStore::OpenCentral(const CentralSource& source, bool prepare, std::string& error) {
  if (prepare) {
    PgConnection connection = smdr::host::OpenCentral(source.conninfo, source.passwordFile, error);
    if (connection == nullptr || !PrepareCentral(connection.get(), source.schema, error)) return false;
  }
  auto central = std::make_unique<CentralReader>(source);
  if (!central->Connect(error)) return false;
  // Set after Connect has succeeded, so a failed attempt leaves the previous reader in place.
  central_ = central.get();
  reader_ = std::move(central);
  return true;
}

bool PeopleStore::Reconnected(std::string& error) {
  if (central_ == nullptr) return true;
  return central_->EnsureConnected(error);
}

std::unique_ptr<StoreRows> PeopleStore::Query(const std::string& sql, const std::vector<SqlValue>& values) {
  std::string ignored;
  Reconnected(ignored);
  return reader_->Run(sql, values);
}

bool PeopleStore::Exec(const std::string& sql, const std::vector<SqlValue>& values, std::string& error) {
  if (!Reconnected(error)) return false;
  std::unique_ptr<StoreRows> rows = reader_->Run(sql, values);
  // The statement runs as its rows are stepped, so a write is read to its end too.
  while (rows->Next()) {
  }
  if (!rows->failed()) return true;
  error = reader_->error();
  return false;
}

bool PeopleStore::Begin(std::string& error) {
  // IMMEDIATE takes SQLite's write lock here, so a competing writer shows up at the start and not
  // halfway through the transaction.
  return Exec(engine() == Engine::kSqlite ? "BEGIN IMMEDIATE" : "BEGIN", {}, error);
}

bool PeopleStore::Commit(std::string& error) { return Exec("COMMIT", {}, error); }

void PeopleStore::Rollback() {
  std::string ignored;
  Exec("ROLLBACK", {}, ignored);
}

}  // namespace smdr::host::people
