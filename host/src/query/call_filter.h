// Which calls a report, a call list or a page is about. Filled once, from
// command-line options or from a page's query string, and turned into SQL
// in one place, with bound parameters only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "query/scope.h"
#include "store/sql_value.h"

namespace smdr::host {

struct CallFilter {
  std::string sinceStart;    // "YYYY-MM-DD HH:MM:SS" or empty: call_start >= it
  std::string untilStart;    // "YYYY-MM-DD HH:MM:SS" or empty: call_start <= it
  std::string site;          // empty: every site
  std::string extension;     // exact
  std::string department;    // through the directory (extensions table), A to Z in any letter case
  std::string numberPrefix;  // dialled number starts with it (digits, * and #)
  std::string callClass;     // internal, local, national, mobile, international, premium, free, other
  std::optional<int64_t> minCostCents;
  std::optional<int64_t> minDurationSeconds;
  // Whose calls these may be at all: the asking person's departments and
  // sites (every call by default, for the commands run by the machine's own
  // users), and how much of each number they see.
  Scope scope;
};

// Which SQL a query is written in: the local SQLite file's or the central
// PostgreSQL store's (query/sql_dialect.h has where they differ).
enum class Engine { kSqlite, kPostgres };

// A WHERE clause over FilteredCalls() (the calls as c, the directory entry
// of each as e) and the values to bind to its `?` parameters, in order. The
// prefix and the extension are compared byte for byte, never as a pattern.
struct FilterSql {
  std::string where;  // " WHERE ..." or empty
  std::vector<SqlValue> parameters;
  // The scope's: how many last digits of the numbers read are shown as X.
  int maskDigits = 0;
};
// Whether `bytes` are UTF-8 (and hold no NUL), as PostgreSQL takes text.
bool IsUtf8(std::string_view bytes);

// The scope's departments are compared as the department filter compares.
FilterSql WhereClause(const CallFilter& filter, Engine engine = Engine::kSqlite);

// Whether the WHERE clause of `filter` reads the directory entry (e): its
// department, or a scope of departments.
bool NeedsDirectory(const CallFilter& filter);

}  // namespace smdr::host
