// The individual calls a filter picks, in the order they started, and the
// most expensive or the longest of them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "query/call_filter.h"
#include "query/store_reader.h"

namespace smdr::host {

struct CallListRow {
  int64_t id = 0;
  std::string site;
  std::string callStart;  // YYYY-MM-DD HH:MM:SS, PBX wall time
  int64_t durationSeconds = 0;
  std::string extension;     // bytes from the PBX (Windows-1250)
  std::optional<std::string> name;        // none: not in the directory
  std::optional<std::string> department;  // none: not in the directory
  std::string dialedNumber;  // bytes from the PBX (Windows-1250)
  std::optional<std::string> destination;  // none: unrated
  std::optional<std::string> callClass;    // none: unrated
  std::optional<int64_t> costCents;        // none: unrated
  std::optional<std::string> currency;     // of the tariff that priced it
  // What a described layout reads beyond the contract's arguments.
  std::string direction = "outgoing";
  std::optional<std::string> trunk;         // bytes from the PBX; none: not printed
  std::optional<std::string> callerNumber;  // bytes from the PBX
  std::optional<std::string> accountCode;   // bytes from the PBX
  std::optional<int64_t> pbxCostCents;      // the cost the PBX printed
};

// Which of the picked calls, in which order.
enum class CallOrder {
  kStart,        // oldest first
  kCostFirst,    // most expensive first, unrated last; then longest
  kDurationFirst  // longest first; then most expensive
};

struct CallPage {
  CallOrder order = CallOrder::kStart;
  int64_t limit = 0;  // 0: every call
};

// Calls `each` for every call in turn; `each` returns false to stop early.
// False with `error` set when reading failed (perhaps after some calls).
bool ForEachCall(StoreReader& store, const CallFilter& filter, const CallPage& page,
                 const std::function<bool(const CallListRow&)>& each, std::string& error);

}  // namespace smdr::host
