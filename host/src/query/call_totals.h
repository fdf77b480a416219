// What every call a filter picks comes to, however many pages show them:
// calls, duration, cost of the rated ones, the unrated, and their sites.
#pragma once

#include <cstdint>
#include <string>

#include "query/call_filter.h"
#include "query/store_reader.h"

namespace smdr::host {

struct CallTotals {
  int64_t calls = 0;
  int64_t durationSeconds = 0;
  int64_t costCents = 0;  // of the rated calls
  int64_t unratedCalls = 0;
  int64_t sites = 0;  // how many sites the calls are of
};

// One aggregate query where the calls are. False with `error` set when the
// store could not be read.
bool LoadCallTotals(StoreReader& store, const CallFilter& filter, CallTotals& totals, std::string& error);

}  // namespace smdr::host
