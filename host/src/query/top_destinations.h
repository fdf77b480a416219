// The numbers dialled most often, at the highest cost or for the longest.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "query/call_filter.h"
#include "query/store_reader.h"

namespace smdr::host {

enum class DestinationOrder { kCount, kCost, kDuration };

struct DestinationRow {
  std::string dialedNumber;  // bytes from the PBX (Windows-1250)
  std::string destination;   // from the tariff; "" when none of its calls is rated
  int64_t calls = 0;
  int64_t durationSeconds = 0;
  int64_t costCents = 0;  // of the rated calls
  int64_t unratedCalls = 0;
};

// At most `limit` numbers, by `order` (highest first), ties by count, then
// by number (numbers in the order of their value).
bool LoadTopDestinations(StoreReader& store, const CallFilter& filter, DestinationOrder order, int64_t limit,
                         std::vector<DestinationRow>& rows, std::string& error);

}  // namespace smdr::host
