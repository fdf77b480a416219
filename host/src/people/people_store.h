// Where the accounts, sessions, failed sign-ins and the access log are kept:
// the local database (its own read-write connection, beside the pages'
// read-only one) or, for serve --pg and the commands' --pg, the central
// store. One SQL text for both engines: `?` for each bound value, times as
// whole seconds since 1970, names through Table(). One statement at a time
// (the server's threads share it).
#pragma once

#include <sqlite3.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "forward/central_reader.h"
#include "query/store_reader.h"

namespace smdr::host::people {

class PeopleStore {
 public:
  PeopleStore() = default;
  ~PeopleStore();
  PeopleStore(const PeopleStore&) = delete;
  PeopleStore& operator=(const PeopleStore&) = delete;

  // An open connection to a local database of this version, not owned.
  void UseLocal(sqlite3* db);
  // The local database at `path`, opened for writing (never created); it
  // must be of this smdr-host's schema version. False with `error` set.
  bool OpenLocal(const std::string& path, int busyTimeoutMs, std::string& error);
  // The central store; with `prepare` its schema is created or brought to
  // this version first (as a forward would), otherwise it must be there.
  bool OpenCentral(const CentralSource& source, bool prepare, std::string& error);
  bool IsOpen() const { return reader_ != nullptr; }

  Engine engine() const { return reader_->engine(); }
  std::string Table(std::string_view name) const { return reader_->Table(name); }

  // Held by whoever runs statements from more than one thread.
  std::mutex& lock() { return lock_; }

  // A query; its rows must be read before the next statement.
  std::unique_ptr<StoreRows> Query(const std::string& sql, const std::vector<SqlValue>& values = {});
  // A statement read to its end (a write). False with `error` set.
  bool Exec(const std::string& sql, const std::vector<SqlValue>& values, std::string& error);
  // One transaction (the writer's lock at once on SQLite).
  bool Begin(std::string& error);
  bool Commit(std::string& error);
  void Rollback();
  std::string error() const { return reader_->error(); }

 private:
  bool Reconnected(std::string& error);

  sqlite3* owned_ = nullptr;
  std::unique_ptr<StoreReader> reader_;
  CentralReader* central_ = nullptr;  // reader_, when it is the central store
  std::mutex lock_;
};

// Seconds since 1970 by the wall clock, and milliseconds.
int64_t NowSeconds();
int64_t NowMilliseconds();

}  // namespace smdr::host::people
