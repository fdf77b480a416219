// The calls table in a SQLite database (WAL mode, bound parameters only).
#pragma once

#include <sqlite3.h>

#include <string>

#include "store/call_row.h"

namespace smdr::host {

class SqliteStore final : public CallSink {
 public:
  // `live`: every call is committed before Write returns; otherwise calls are
  // committed in batches of `batchSize` and by Commit().
  SqliteStore(std::string path, std::string site, bool live, int busyTimeoutMs, int batchSize = 10000)
      : path_(std::move(path)),
        site_(std::move(site)),
        live_(live),
        busyTimeoutMs_(busyTimeoutMs),
        batchSize_(batchSize) {}
  ~SqliteStore() override;
  bool Open();
  bool Write(const CallRow& row) override;
  bool Commit() override;
  uint64_t Committed() const override { return committed_; }
  const std::string_view Describe() const override { return path_; }
  const std::string& error() const override { return error_; }

 private:
  bool Exec(const char* sql);
  bool Fail(const char* what);

  std::string path_;
  std::string site_;
  bool live_;
  int busyTimeoutMs_;
  int batchSize_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  bool inTransaction_ = false;
  uint64_t written_ = 0;
  uint64_t committed_ = 0;
  std::string error_;
};

}  // namespace smdr::host
