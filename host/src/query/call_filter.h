// Which calls a report, a call list or a page is about. Filled once, from
// command-line options or from a page's query string, and turned into SQL
// in one place, with bound parameters only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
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

// A WHERE clause over `calls` (aliased c, joined with extensions e on the
// extension) and the texts to bind to its ?NNN parameters, in order. The
// prefix match must not treat the user's text as a pattern.
struct FilterSql {
  std::string where;  // " WHERE ..." or empty
  std::vector<std::string> textParameters;
};
FilterSql WhereClause(const CallFilter& filter);

}  // namespace smdr::host
