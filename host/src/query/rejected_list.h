// The call lines the module refused, as the collector recorded them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "query/scope.h"
#include "query/store_reader.h"

namespace smdr::host {

struct RejectedFilter {
  std::string sinceReceived;  // "YYYY-MM-DDTHH:MM:SSZ" (UTC) or empty: received_at >= it
  std::string untilReceived;  // "YYYY-MM-DDTHH:MM:SSZ" (UTC) or empty: received_at <= it
  std::string site;           // empty: every site
  // Of the asking person: their sites' lines, and none at all to someone
  // whose scope names departments or hides digits (Scope::SeesRejectedLines).
  Scope scope;
};

struct RejectedRow {
  int64_t id = 0;
  std::string receivedAt;  // UTC
  std::string site;
  std::string source;
  std::string reason;   // date, time, duration, no-pulses
  std::string line;     // bytes as handed to the module (Windows-1250), no line end
  std::string logText;  // the module's log line, UTF-8
};

// Oldest first; `each` returns false to stop early. False with `error` set
// when reading failed.
bool ForEachRejected(StoreReader& store, const RejectedFilter& filter, const std::function<bool(const RejectedRow&)>& each,
                     std::string& error);

// Newest first (by id), only those before `beforeId` when it is above 0, at
// most `limit`.
bool ForEachRejectedNewestFirst(StoreReader& store, const RejectedFilter& filter, int64_t beforeId, int64_t limit,
                                const std::function<bool(const RejectedRow&)>& each, std::string& error);

// How many lines the filter picks.
bool CountRejected(StoreReader& store, const RejectedFilter& filter, int64_t& count, std::string& error);

}  // namespace smdr::host
