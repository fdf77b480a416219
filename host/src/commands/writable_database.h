// A database opened for writing by a command other than collecting, brought
// to the current schema first.
#pragma once

#include <sqlite3.h>

#include <string>

namespace smdr::host {

class WritableDatabase {
 public:
  WritableDatabase() = default;
  ~WritableDatabase();
  WritableDatabase(const WritableDatabase&) = delete;
  WritableDatabase& operator=(const WritableDatabase&) = delete;

  // `create`: a missing file becomes a new database. False with `error` set.
  bool Open(const std::string& path, bool create, int busyTimeoutMs, std::string& error);
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace smdr::host
