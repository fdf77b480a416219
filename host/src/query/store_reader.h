// The calls as the reports, the call list and the pages read them, wherever
// they are: a local SQLite file or the central PostgreSQL store. Each query
// is written once, with `?` for its bound values and the engine's own words
// (SqlDialect) where the two differ; the engine that holds the rows runs it
// and its rows stream out one at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "query/call_filter.h"  // SqlValue, Engine

namespace smdr::host {

// The rows of one running query. Columns are the exact bytes stored (a
// PostgreSQL bytea arrives as its bytes); NULL reads as "" or 0.
class StoreRows {
 public:
  virtual ~StoreRows() = default;
  // True while there is a row; false at the end or on a failure.
  virtual bool Next() = 0;
  virtual bool failed() const = 0;
  virtual std::string_view Text(int column) const = 0;
  virtual int64_t Int(int column) const = 0;  // a boolean reads as 1 or 0
  virtual bool IsNull(int column) const = 0;
};

class StoreReader {
 public:
  virtual ~StoreReader() = default;
  virtual Engine engine() const = 0;
  // The name of one of the host's tables in SQL text ("calls", or the
  // central schema's "smdr".calls).
  virtual std::string Table(std::string_view name) const = 0;
  // Never null; a query that cannot start gives rows that have failed.
  virtual std::unique_ptr<StoreRows> Run(const std::string& sql, const std::vector<SqlValue>& values) = 0;
  // What the engine said about the last failure.
  virtual std::string error() const = 0;
  // Everything read between these comes from one state of the store while
  // collectors and forwarders go on writing.
  virtual bool BeginRead(std::string& error) = 0;
  virtual void EndRead() = 0;
};

// One query over a reader, read row by row.
class ReadQuery {
 public:
  ReadQuery(StoreReader& store, const std::string& sql, const std::vector<SqlValue>& values = {})
      : store_(store), rows_(store.Run(sql, values)) {}

  bool Next() { return rows_->Next(); }
  bool ok() const { return !rows_->failed(); }
  std::string error() const { return store_.error(); }

  std::string_view View(int column) const { return rows_->Text(column); }
  std::string Text(int column) const { return std::string(rows_->Text(column)); }
  std::optional<std::string> OptionalText(int column) const;
  int64_t Int(int column) const { return rows_->Int(column); }
  std::optional<int64_t> OptionalInt(int column) const;
  bool IsNull(int column) const { return rows_->IsNull(column); }

 private:
  StoreReader& store_;
  std::unique_ptr<StoreRows> rows_;
};

}  // namespace smdr::host
