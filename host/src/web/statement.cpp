/*
 * Wraps one SQLite statement from prepare to finalize. A failed prepare leaves a null handle and a
 * failed bind or step sets a flag; both show in ok(), so callers can chain binds and check once.
 * Binds come first, then a Step before each row is read.
 */
#include "web/statement.h"

namespace smdr::host::web {

Statement::Statement(sqlite3* db, const std::string& sql) {
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement_, nullptr) != SQLITE_OK) {
    statement_ = nullptr;
  }
}

Statement::~Statement() { sqlite3_finalize(statement_); }

Statement& Statement::Bind(std::string_view text) {
  if (statement_ == nullptr) return *this;
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive the call. next_
  // moves on even after a failed bind.
  if (sqlite3_bind_text(statement_, next_++, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) !=
      SQLITE_OK) {
    failed_ = true;
  }
  return *this;
}

Statement& Statement::Bind(int64_t value) {
  if (statement_ == nullptr) return *this;
  if (sqlite3_bind_int64(statement_, next_++, value) != SQLITE_OK) failed_ = true;
  return *this;
}

Statement& Statement::Bind(const SqlValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return Bind(std::string_view(*text));
  return Bind(std::get<int64_t>(value));
}

Statement& Statement::BindAll(const std::vector<SqlValue>& values) {
  for (const SqlValue& value : values) Bind(value);
  return *this;
}

bool Statement::Step() {
  if (!ok()) return false;
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) failed_ = true;
  return false;
}

std::string_view Statement::Text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  // A NULL column reads as an empty view; IsNull tells it from an empty string. The view lasts
  // until the next Step at most.
  if (text == nullptr) return {};
  return {text, static_cast<size_t>(sqlite3_column_bytes(statement_, column))};
}

int64_t Statement::Int(int column) const { return sqlite3_column_int64(statement_, column); }

bool Statement::IsNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

}  // namespace smdr::host::web
