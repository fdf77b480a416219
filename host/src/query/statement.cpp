/*
 * Wraps one prepared SQLite statement from preparing to finalizing. Callers check ok(), bind the
 * parameters from left to right, then call Next and read the columns while it returns kRow.
 * Nothing here resets the statement or the parameter counter, so an object serves one run.
 */
#include "query/statement.h"

namespace smdr::host {

Statement::Statement(sqlite3* db, const std::string& sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement_, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement_);
    statement_ = nullptr;
  }
}

Statement::~Statement() { sqlite3_finalize(statement_); }

// SQLite numbers parameters from 1. After a vector of three values the next Bind fills parameter
// 4. SQLITE_TRANSIENT makes SQLite copy the text, so the value may go away before the statement
// runs.
void Statement::Bind(const SqlValue& value) {
  const int index = nextParameter_++;
  if (const auto* text = std::get_if<std::string>(&value)) {
    sqlite3_bind_text(statement_, index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
    return;
  }
  sqlite3_bind_int64(statement_, index, std::get<int64_t>(value));
}

void Statement::Bind(const std::vector<SqlValue>& values) {
  for (const SqlValue& value : values) Bind(value);
}

Statement::Step Statement::Next() {
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return Step::kRow;
  if (rc == SQLITE_DONE) return Step::kDone;
  return Step::kFailed;
}

// SQLite gives a null pointer for NULL and for zero-length values; the length is then 0.
std::string Statement::Text(int column) const {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, column));
  return std::string(bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
}

std::optional<std::string> Statement::OptionalText(int column) const {
  if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
  return Text(column);
}

int64_t Statement::Int(int column) const { return sqlite3_column_int64(statement_, column); }

std::optional<int64_t> Statement::OptionalInt(int column) const {
  if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
  return Int(column);
}

std::string Statement::error() const { return sqlite3_errmsg(db_); }

}  // namespace smdr::host
