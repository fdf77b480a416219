// A collecting run's counts as the session tallies them (lines read, calls
// stored, duplicates skipped, lines rejected by reason), handed over from
// the session's thread so that /metrics can read them at any moment. They
// are the figures of the summary lines: the inputs finished so far plus the
// one being read.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>

#include "store/import_ledger.h"

namespace smdr::host::health {

class LiveCounts {
 public:
  // `finished`: the inputs before this one; `current`: this one so far.
  void Publish(const ImportCounts& finished, const ImportCounts& current);
  ImportCounts Read() const;
  // The calls waiting in memory because neither the database nor the spool
  // takes them (a full disk).
  void PublishHeld(size_t calls) { held_.store(calls, std::memory_order_relaxed); }
  size_t Held() const { return held_.load(std::memory_order_relaxed); }

 private:
  mutable std::mutex mutex_;
  ImportCounts counts_;
  std::atomic<size_t> held_{0};
};

}  // namespace smdr::host::health
