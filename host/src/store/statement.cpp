/*
 * Runs one SQLite statement, from compiling to reading its rows. The bind methods fill the
 * parameters from the first onward through a shared counter, Next steps to a row or the end, the
 * column readers look at the current row, and Reset readies the statement for another round of
 * binds. A failed bind is not reported where it happens: Note keeps it, and the following Next
 * returns kFailed. Text views point into SQLite's memory and hold only until the next step or
 * Reset.
 */
#include "store/statement.h"

namespace smdr::host {

Statement::Statement(sqlite3* db, std::string_view sql, Use use) : db_(db) {
  const unsigned flags = use == Use::kKept ? SQLITE_PREPARE_PERSISTENT : 0;
  prepared_ = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, &statement_, nullptr);
  if (prepared_ != SQLITE_OK) {
    sqlite3_finalize(statement_);
    statement_ = nullptr;
  }
}

Statement::Statement(sqlite3* db, std::string_view script, std::string_view& rest) : db_(db) {
  const char* tail = nullptr;
  prepared_ = sqlite3_prepare_v2(db, script.data(), static_cast<int>(script.size()), &statement_, &tail);
  if (prepared_ != SQLITE_OK) {
    sqlite3_finalize(statement_);
    statement_ = nullptr;
    // An empty rest ends a caller's loop over the script at the statement that failed.
    rest = {};
    return;
  }
  // The tail is where compiling stopped: "BEGIN;COMMIT" compiles BEGIN and leaves "COMMIT", from
  // offset 6.
  rest = script.substr(static_cast<size_t>(tail - script.data()));
}

Statement::~Statement() { sqlite3_finalize(statement_); }

Statement& Statement::Bind(int64_t value) {
  Note(sqlite3_bind_int64(statement_, nextParameter_++, value));
  return *this;
}

Statement& Statement::Bind(std::string_view text) {
  // SQLite copies the bytes before returning, so the caller's text may go away at once. A view
  // whose data pointer is null binds NULL, not an empty text.
  Note(sqlite3_bind_text(statement_, nextParameter_++, text.data(), static_cast<int>(text.size()),
                         SQLITE_TRANSIENT));
  return *this;
}

Statement& Statement::BindValue(const SqlValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return Bind(std::string_view(*text));
  return Bind(std::get<int64_t>(value));
}

Statement& Statement::BindValues(const std::vector<SqlValue>& values) {
  for (const SqlValue& value : values) BindValue(value);
  return *this;
}

Statement& Statement::BindBlob(std::string_view bytes) {
  Note(sqlite3_bind_blob(statement_, nextParameter_++, bytes.data(), static_cast<int>(bytes.size()),
                         SQLITE_TRANSIENT));
  return *this;
}

Statement& Statement::BindBorrowed(std::string_view text) {
  // No copy is made: the bytes must stay alive and unchanged until the statement has been stepped
  // and reset.
  Note(sqlite3_bind_text(statement_, nextParameter_++, text.data(), static_cast<int>(text.size()),
                         SQLITE_STATIC));
  return *this;
}

Statement& Statement::BindBlobBorrowed(std::string_view bytes) {
  Note(sqlite3_bind_blob(statement_, nextParameter_++, bytes.data(), static_cast<int>(bytes.size()),
                         SQLITE_STATIC));
  return *this;
}

Statement& Statement::BindNull() {
  Note(sqlite3_bind_null(statement_, nextParameter_++));
  return *this;
}

Statement& Statement::BindOptional(std::optional<int64_t> value) {
  if (!value) return BindNull();
  return Bind(*value);
}

Statement& Statement::BindTextOrNull(std::string_view text) {
  if (text.empty()) return BindNull();
  return Bind(text);
}

void Statement::Note(int bindResult) {
  // The first failure is kept; later binds cannot hide it.
  if (bindResult != SQLITE_OK && bindFailure_ == SQLITE_OK) bindFailure_ = bindResult;
}

Statement::Step Statement::Next() {
  // Stepping now would run with a parameter still NULL or holding the previous round's value.
  if (bindFailure_ != SQLITE_OK) return Step::kFailed;
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return Step::kRow;
  if (rc == SQLITE_DONE) return Step::kDone;
  return Step::kFailed;
}

void Statement::Reset() {
  // The old values stay bound after this, so each round must bind every parameter again.
  sqlite3_reset(statement_);
  nextParameter_ = 1;
  bindFailure_ = SQLITE_OK;
}

std::string_view Statement::Text(int column) const {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, column));
  // SQLite gives a null pointer for NULL and for a zero-length value alike; OptionalText tells
  // them apart.
  if (bytes == nullptr) return {};
  return {bytes, static_cast<size_t>(sqlite3_column_bytes(statement_, column))};
}

std::optional<std::string_view> Statement::OptionalText(int column) const {
  if (IsNull(column)) return std::nullopt;
  return Text(column);
}

int64_t Statement::Int(int column) const { return sqlite3_column_int64(statement_, column); }

std::optional<int64_t> Statement::OptionalInt(int column) const {
  if (IsNull(column)) return std::nullopt;
  return Int(column);
}

bool Statement::IsNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

std::string Statement::error() const { return sqlite3_errmsg(db_); }

}  // namespace smdr::host
