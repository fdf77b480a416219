// One prepared SQLite statement: typed binding in order, stepping that tells
// a failed read from the end of the rows, and columns as exact bytes.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "query/call_filter.h"

namespace smdr::host {

class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return statement_ != nullptr; }
  // Binds the next `?` parameters, continuing where the last call stopped.
  void Bind(const std::vector<SqlValue>& values);
  void Bind(const SqlValue& value);

  enum class Step { kRow, kDone, kFailed };
  Step Next();

  std::string Text(int column) const;  // NULL gives ""
  std::optional<std::string> OptionalText(int column) const;
  int64_t Int(int column) const;  // NULL gives 0
  std::optional<int64_t> OptionalInt(int column) const;

  // What SQLite says about the last failure (preparing or stepping).
  std::string error() const;

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
  int nextParameter_ = 1;
};

}  // namespace smdr::host
