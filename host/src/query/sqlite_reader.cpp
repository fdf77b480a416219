#include "query/sqlite_reader.h"

namespace smdr::host {

namespace {

class SqliteRows final : public StoreRows {
 public:
  SqliteRows(sqlite3* db, const std::string& sql, const std::vector<SqlValue>& values) {
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement_, nullptr) != SQLITE_OK) {
      sqlite3_finalize(statement_);
      statement_ = nullptr;
      failed_ = true;
      return;
    }
    int index = 1;
    for (const SqlValue& value : values) {
      const int rc = std::holds_alternative<std::string>(value)
                         ? sqlite3_bind_text(statement_, index, std::get<std::string>(value).data(),
                                             static_cast<int>(std::get<std::string>(value).size()), SQLITE_TRANSIENT)
                         : sqlite3_bind_int64(statement_, index, std::get<int64_t>(value));
      if (rc != SQLITE_OK) failed_ = true;
      ++index;
    }
  }
  ~SqliteRows() override { sqlite3_finalize(statement_); }

  bool Next() override {
    if (failed_ || done_) return false;
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return true;
    done_ = true;
    if (rc != SQLITE_DONE) failed_ = true;
    return false;
  }
  bool failed() const override { return failed_; }
  std::string_view Text(int column) const override {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, column));
    if (bytes == nullptr) return {};
    return {bytes, static_cast<size_t>(sqlite3_column_bytes(statement_, column))};
  }
  int64_t Int(int column) const override { return sqlite3_column_int64(statement_, column); }
  bool IsNull(int column) const override { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

 private:
  sqlite3_stmt* statement_ = nullptr;
  bool failed_ = false;
  bool done_ = false;
};

}  // namespace

std::unique_ptr<StoreRows> SqliteReader::Run(const std::string& sql, const std::vector<SqlValue>& values) {
  return std::make_unique<SqliteRows>(db_, sql, values);
}

bool SqliteReader::BeginRead(std::string& error) {
  if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  error = std::string("cannot start reading the database: ") + sqlite3_errmsg(db_);
  return false;
}

void SqliteReader::EndRead() { sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr); }

}  // namespace smdr::host
