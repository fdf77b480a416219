// Batches from the local database to the central store: each read, written
// in one PostgreSQL transaction, then marked forwarded locally. A crash
// between the commit and the mark sends the batch again; the central key
// (store id, local id) takes it once. While PostgreSQL takes one batch the next
// is read and the last marked, so that a backlog goes as fast as the
// server takes rows.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "forward/central_store.h"
#include "forward/local_spool.h"

namespace smdr::host {

inline constexpr size_t kForwardBatchRows = 1000;

// kRefused: a row met another row under its key centrally; sending it again
// changes nothing.
enum class PassOutcome { kNothingToForward, kForwarded, kCentralFailed, kLocalFailed, kRefused };

struct PassCounts {
  size_t calls = 0;  // calls committed centrally and marked locally
  size_t rejected = 0;
  size_t imports = 0;
  size_t callsRead = 0;
};

// Two batches: one on its way, the next being read.
struct BatchPair {
  ForwardBatch first;
  ForwardBatch second;
};

// Forwards full batches one after the other, and the partial batch that
// ends them; returns once that one is marked (the spool had nothing more
// at that moment) or on the first failure. `counts` adds up what was
// forwarded, also when it failed later. `hurry`, when given and true, ends
// the pass after the batch on its way.
PassOutcome ForwardPass(LocalSpool& spool, CentralStore& central, const std::string& site, BatchPair& batches,
                        PassCounts& counts, std::string& error, const std::function<bool()>& hurry = {});

}  // namespace smdr::host
