// Retention in a local database: the calls that started before the order's
// day deleted (or anonymised: their dialled number's last digits as X, cost,
// duration, extension and destination kept), with their rejected lines and
// the alerts about them; the ids so pruned recorded as ranges in
// pruned_ranges under the database's store id, so that no forward sends them
// again. One transaction, while collectors wait.
#pragma once

#include <sqlite3.h>

#include <string>

#include "retention/prune_order.h"

namespace smdr::host::retention {

// The SQL function smdr_masked_number(number, digits) on `db`, as
// query/number_mask.h masks.
bool AddMaskFunction(sqlite3* db);

// False with `error` set; then nothing changed.
bool PruneLocal(sqlite3* db, const PruneOrder& order, PruneCounts& counts, std::string& error);

}  // namespace smdr::host::retention
