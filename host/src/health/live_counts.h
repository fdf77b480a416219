// A collecting run's counts as the session tallies them (lines read, calls
// stored, duplicates skipped, lines rejected by reason), handed over from
// the session's thread so that /metrics can read them at any moment. They
// are the figures of the summary lines: the inputs finished so far plus the
// one being read.
#pragma once

#include <mutex>

#include "store/import_ledger.h"

namespace smdr::host::health {

class LiveCounts {
 public:
  // `finished`: the inputs before this one; `current`: this one so far.
  void Publish(const ImportCounts& finished, const ImportCounts& current);
  ImportCounts Read() const;

 private:
  mutable std::mutex mutex_;
  ImportCounts counts_;
};

}  // namespace smdr::host::health
