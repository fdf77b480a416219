// A prepared statement over the pages' read-only connection: bound
// parameters only, columns read as the bytes stored.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "query/call_filter.h"  // SqlValue

namespace smdr::host::web {

class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return statement_ != nullptr && !failed_; }
  // Parameters in order, from the first on.
  Statement& Bind(std::string_view text);
  Statement& Bind(const std::string& text) { return Bind(std::string_view(text)); }
  Statement& Bind(int64_t value);
  Statement& Bind(const SqlValue& value);
  Statement& BindAll(const std::vector<SqlValue>& values);
  // True while there is a row; false at the end or on an error (ok() then
  // turns false).
  bool Step();

  std::string_view Text(int column) const;
  int64_t Int(int column) const;
  bool IsNull(int column) const;

 private:
  sqlite3_stmt* statement_ = nullptr;
  int next_ = 1;
  bool failed_ = false;
};

}  // namespace smdr::host::web
