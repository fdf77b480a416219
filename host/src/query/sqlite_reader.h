// A local database read through StoreReader: an open SQLite connection,
// not owned.
#pragma once

#include <sqlite3.h>

#include "query/store_reader.h"

namespace smdr::host {

class SqliteReader final : public StoreReader {
 public:
  explicit SqliteReader(sqlite3* db) : db_(db) {}

  Engine engine() const override { return Engine::kSqlite; }
  std::string Table(std::string_view name) const override { return std::string(name); }
  std::unique_ptr<StoreRows> Run(const std::string& sql, const std::vector<SqlValue>& values) override;
  std::string error() const override { return sqlite3_errmsg(db_); }
  bool BeginRead(std::string& error) override;
  void EndRead() override;

 private:
  sqlite3* db_;
};

}  // namespace smdr::host
