// One prepared SQLite statement, the only way the host talks SQL to SQLite:
// values bound in order, stepping that tells a row from the end of the rows
// and from a failure, and columns read as the exact bytes SQLite holds.
// A statement kept for a hot loop is Reset and bound again; nothing here
// allocates per call.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/sql_value.h"

namespace smdr::host {

class Statement {
 public:
  // kKept: prepared once and stepped many times (SQLite's persistent
  // preparation), as the insert path's statements are.
  enum class Use { kOnce, kKept };
  Statement(sqlite3* db, std::string_view sql, Use use = Use::kOnce);
  // The first statement of a script of several; `rest` is left at what
  // follows it. Blanks or comments alone prepare nothing: ok() is false and
  // empty() true.
  Statement(sqlite3* db, std::string_view script, std::string_view& rest);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return statement_ != nullptr; }
  bool empty() const { return statement_ == nullptr && prepared_ == SQLITE_OK; }
  // How many parameters the statement has (the highest ?N).
  int ParameterCount() const { return sqlite3_bind_parameter_count(statement_); }

  // Each Bind takes the next `?` parameter, continuing where the last one
  // stopped. Text is copied by SQLite: the caller's bytes may go at once.
  Statement& Bind(int64_t value);
  Statement& Bind(std::string_view text);
  Statement& BindValue(const SqlValue& value);
  Statement& BindValues(const std::vector<SqlValue>& values);
  Statement& BindBlob(std::string_view bytes);
  // Not copied: the caller's bytes must stay as they are until the step is
  // over and the statement reset. For the hot paths, where the row outlives
  // the step.
  Statement& BindBorrowed(std::string_view text);
  Statement& BindBlobBorrowed(std::string_view bytes);
  Statement& BindNull();
  // NULL for an empty optional.
  Statement& BindOptional(std::optional<int64_t> value);
  // NULL for an empty text.
  Statement& BindTextOrNull(std::string_view text);

  // kFailed as well when a value could not be bound (more values than the
  // statement has parameters).
  enum class Step { kRow, kDone, kFailed };
  Step Next();
  // One step of a statement without rows: true when it is done.
  bool Run() { return Next() == Step::kDone; }
  // Ready to be bound and stepped again, from the first parameter. Reset
  // after the last row wanted: a statement left on a row keeps its read
  // open. The bindings stay until bound again, so every parameter is bound
  // on each use.
  void Reset();

  // The column's bytes, valid until the next step or reset; NULL gives "".
  std::string_view Text(int column) const;
  std::optional<std::string_view> OptionalText(int column) const;
  int64_t Int(int column) const;  // NULL gives 0
  std::optional<int64_t> OptionalInt(int column) const;
  bool IsNull(int column) const;

  // What SQLite says about the last failure (preparing or stepping).
  std::string error() const;

 private:
  void Note(int bindResult);

  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
  int prepared_ = SQLITE_OK;
  int nextParameter_ = 1;
  int bindFailure_ = SQLITE_OK;
};

}  // namespace smdr::host
