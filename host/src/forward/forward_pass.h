// One batch from the local database to the central store: read, written in
// one PostgreSQL transaction, then marked forwarded locally. A crash between
// the commit and the mark sends the batch again; the central key (site,
// local id) takes it once.
#pragma once

#include <cstddef>
#include <string>

#include "forward/central_store.h"
#include "forward/local_spool.h"

namespace smdr::host {

inline constexpr size_t kForwardBatchRows = 1000;

enum class PassOutcome { kNothingToForward, kForwarded, kCentralFailed, kLocalFailed };

struct PassCounts {
  size_t calls = 0;  // calls committed centrally and marked locally
  size_t rejected = 0;
  size_t imports = 0;
  size_t callsRead = 0;
};

PassOutcome ForwardOnePass(LocalSpool& spool, CentralStore& central, const std::string& site, ForwardBatch& batch,
                           PassCounts& counts, std::string& error);

}  // namespace smdr::host
