// `forward --pull-missing`: the calls that only the central store holds
// under a restored database's earlier store ids (the ones it lost with the
// restore) copied back into it, so that its own reports are whole again.
// Each keeps its key there (central_keys) and is marked forwarded.
#pragma once

#include <cstdint>
#include <string>

#include "forward/central_store.h"
#include "forward/local_spool.h"
#include "forward/reconcile_store.h"

namespace smdr::host {

// `outcome` is a reconcile of the database as it is now, after its epoch
// began (the lost calls are under earlier store ids). `pulled` counts the
// calls copied. False with `error` set; what was copied before stays.
bool PullMissing(LocalSpool& spool, CentralStore& central, const ReconcileOutcome& outcome, int64_t& pulled,
                 std::string& error);

}  // namespace smdr::host
