// Which calls a report, a call list or a page is about. Filled once, from
// command-line options or from a page's query string, and turned into SQL
// in one place, with bound parameters only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace smdr::host {

struct CallFilter {
  std::string sinceStart;    // "YYYY-MM-DD HH:MM:SS" or empty: call_start >= it
  std::string untilStart;    // "YYYY-MM-DD HH:MM:SS" or empty: call_start <= it
  std::string site;          // empty: every site
  std::string extension;     // exact
  std::string department;    // exact, through the directory (extensions table)
  std::string numberPrefix;  // dialled number starts with it (digits, * and #)
  std::string callClass;     // internal, local, national, mobile, international, premium, free, other
  std::optional<int64_t> minCostCents;
  std::optional<int64_t> minDurationSeconds;
};

// The calls a filter is written against: `calls` as c, with the directory
// entry of its extension as e (NULL columns when it has none).
inline constexpr char kFilteredCalls[] = "calls c LEFT JOIN extensions e ON e.extension = c.extension";

// A value bound to one `?` of a statement: a text (bytes, exact length) or
// an integer.
using SqlValue = std::variant<std::string, int64_t>;

// A WHERE clause over kFilteredCalls and the values to bind to its `?`
// parameters, in order. The prefix is compared byte for byte, never used as
// a pattern.
struct FilterSql {
  std::string where;  // " WHERE ..." or empty
  std::vector<SqlValue> parameters;
};
FilterSql WhereClause(const CallFilter& filter);

}  // namespace smdr::host
