#include "forward/forward_pass.h"

#include "forward/test_hooks.h"

namespace smdr::host {

PassOutcome ForwardOnePass(LocalSpool& spool, CentralStore& central, const std::string& site, ForwardBatch& batch,
                           PassCounts& counts, std::string& error) {
  counts = PassCounts();
  if (!spool.Read(kForwardBatchRows, site, batch, error)) return PassOutcome::kLocalFailed;
  if (batch.Empty()) return PassOutcome::kNothingToForward;
  if (!central.Send(batch, error)) return PassOutcome::kCentralFailed;
  AfterCentralCommit();
  if (!spool.MarkForwarded(batch, counts.calls, error)) return PassOutcome::kLocalFailed;
  counts.rejected = batch.rejectedRead.size();
  counts.imports = batch.importsRead.size();
  counts.callsRead = batch.callsRead.size();
  return PassOutcome::kForwarded;
}

}  // namespace smdr::host
