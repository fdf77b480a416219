/*
 * Runs queries on a borrowed SQLite connection and hands the rows out one at a time. Run prepares
 * and binds at once, and SqliteRows then steps the statement on each Next. BeginRead and EndRead
 * wrap several such queries in one transaction on the same connection.
 */
#include "query/sqlite_reader.h"

#include "store/statement.h"

namespace smdr::host {

namespace {

class SqliteRows final : public StoreRows {
 public:
  SqliteRows(sqlite3* db, const std::string& sql, const std::vector<SqlValue>& values) : statement_(db, sql) {
    failed_ = !statement_.ok();
    if (!failed_) statement_.BindValues(values);
  }

  // Once the rows have ended or failed, the statement is not stepped again: SQLite would restart a
  // finished query from its first row.
  bool Next() override {
    if (failed_ || done_) return false;
    const Statement::Step step = statement_.Next();
    if (step == Statement::Step::kRow) return true;
    done_ = true;
    if (step != Statement::Step::kDone) failed_ = true;
    return false;
  }
  bool failed() const override { return failed_; }
  std::string_view Text(int column) const override { return statement_.Text(column); }
  int64_t Int(int column) const override { return statement_.Int(column); }
  bool IsNull(int column) const override { return statement_.IsNull(column); }

 private:
  Statement statement_;
  bool failed_ = false;
  bool done_ = false;
};

}  // namespace

std::unique_ptr<StoreRows> SqliteReader::Run(const std::string& sql, const std::vector<SqlValue>& values) {
  return std::make_unique<SqliteRows>(db_, sql, values);
}

// A plain BEGIN takes no snapshot yet; the first SELECT after it fixes the state that later reads
// see. It fails when the connection is already in a transaction.
bool SqliteReader::BeginRead(std::string& error) {
  if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  error = std::string("cannot start reading the database: ") + sqlite3_errmsg(db_);
  return false;
}

void SqliteReader::EndRead() { sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr); }

}  // namespace smdr::host
