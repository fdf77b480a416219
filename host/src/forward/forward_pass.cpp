/*
 * Moves batches through a pipeline of two buffers: PostgreSQL takes one while the other is read,
 * and the buffers swap roles after the commit. Each batch goes through Read, Start, Finish and
 * MarkForwarded in that order, so a row is marked only once it is committed centrally. The site's
 * tables are sent before the first batch.
 */
#include "forward/forward_pass.h"

#include "health/heartbeat.h"

#include <utility>

#include "forward/test_hooks.h"

namespace smdr::host {

// A batch at the limit in either table may have more behind it; one below it in both ends the
// pass.
static bool Full(const ForwardBatch& batch) {
  return batch.callsRead.size() >= kForwardBatchRows || batch.rejectedRead.size() >= kForwardBatchRows;
}

static void Count(const ForwardBatch& batch, size_t calls, size_t imports, PassCounts& counts) {
  counts.calls += calls;
  counts.rejected += batch.rejectedRead.size();
  counts.imports += imports;
  counts.callsRead += batch.callsRead.size();
}

PassOutcome ForwardPass(LocalSpool& spool, CentralStore& central, const std::string& site, BatchPair& batches,
                        PassCounts& counts, std::string& error, const std::function<bool()>& hurry) {
  counts = PassCounts();
  ForwardBatch* current = &batches.first;
  ForwardBatch* next = &batches.second;
  int64_t afterCall = 0, afterRejected = 0;
  SiteTables tables;
  if (!spool.ReadSiteTables(site, tables, error)) return PassOutcome::kLocalFailed;
  if (!central.SendSiteTables(tables, error)) return PassOutcome::kCentralFailed;
  if (!spool.Read(kForwardBatchRows, site, afterCall, afterRejected, *current, error)) {
    return PassOutcome::kLocalFailed;
  }
  if (current->Empty()) return PassOutcome::kNothingToForward;
  if (!central.Start(*current, error)) return PassOutcome::kCentralFailed;
  for (;;) {
    // While PostgreSQL takes this batch, the next one is read.
    next->Clear();
    // These rows are not marked yet, so the next read must start after them or it would return
    // them again. An empty half keeps its earlier position.
    if (!current->callsRead.empty()) afterCall = current->callsRead.back().id;
    if (!current->rejectedRead.empty()) afterRejected = current->rejectedRead.back();
    const bool goOn = Full(*current) && !(hurry && hurry());
    if (goOn && !spool.Read(kForwardBatchRows, site, afterCall, afterRejected, *next, error)) {
      central.Abandon();
      return PassOutcome::kLocalFailed;
    }
    if (!central.Finish(*current, error)) {
      return central.refused() ? PassOutcome::kRefused : PassOutcome::kCentralFailed;
    }
    AfterCentralCommit();
    // ... and while it takes the next, this one is marked.
    const bool more = !next->Empty();
    std::string startError;
    // A failed Start is reported only after the committed batch is marked and counted; returning
    // here would send that batch again.
    const bool started = more && central.Start(*next, startError);
    size_t calls = 0, imports = 0;
    if (!spool.MarkForwarded(*current, calls, imports, error)) {
      central.Abandon();
      return PassOutcome::kLocalFailed;
    }
    Count(*current, calls, imports, counts);
    health::Progress();
    if (!more) return PassOutcome::kForwarded;
    if (!started) {
      error = startError;
      return PassOutcome::kCentralFailed;
    }
    std::swap(current, next);
  }
}

}  // namespace smdr::host
