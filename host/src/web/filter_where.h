// The pages' own WHERE clause for a CallFilter, until the shared one of the
// query subsystem (WhereClause) is there to take its place.
#pragma once

#include "query/call_filter.h"

namespace smdr::host::web {

// Over calls c LEFT JOIN extensions e ON e.extension = c.extension; the
// texts bind to ?1... in order.
FilterSql FilterWhere(const CallFilter& filter);

}  // namespace smdr::host::web
