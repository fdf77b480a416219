// Retention in the central store: the calls' monthly partitions that end on
// or before the order's day dropped whole, the calls before that day
// deleted within the month it falls in (or, anonymising, every older call's
// number masked in place), the rejected lines received before it and the
// access log's old rows deleted, and the day noted in pruned_before for a
// reconcile to read. The keys of pruned calls stay in call_keys, so that a
// site that sends one again adds nothing. One transaction.
#pragma once

#include <string>

#include "forward/central_reader.h"
#include "retention/prune_order.h"

namespace smdr::host::retention {

// False with `error` set; then nothing changed.
bool PruneCentral(const CentralSource& source, const PruneOrder& order, PruneCounts& counts, std::string& error);

}  // namespace smdr::host::retention
