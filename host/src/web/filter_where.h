// The pages' own WHERE clause for a CallFilter, in the shape of the query
// subsystem's WhereClause (plain ? parameters bound in order, texts and
// integers), until that one is on this branch to take its place.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "query/call_filter.h"

namespace smdr::host::web {

// A value bound to one `?`: a text (bytes, exact length) or an integer.
using SqlValue = std::variant<std::string, int64_t>;

struct FilterSql {
  std::string where;  // " WHERE ..." or empty
  std::vector<SqlValue> parameters;
};

// Over calls c LEFT JOIN extensions e ON e.extension = c.extension.
FilterSql FilterWhere(const CallFilter& filter);

}  // namespace smdr::host::web
