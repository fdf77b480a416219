/*
 * Sums the counts before taking the lock and stores the result whole, so Read never sees a
 * half-updated tally.
 */
#include "health/live_counts.h"

namespace smdr::host::health {

void LiveCounts::Publish(const ImportCounts& finished, const ImportCounts& current) {
  ImportCounts sum = finished;
  sum.Add(current);
  std::lock_guard<std::mutex> lock(mutex_);
  counts_ = sum;
}

ImportCounts LiveCounts::Read() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_;
}

}  // namespace smdr::host::health
