// One stored call, as every output writes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace smdr::host {

struct CallRow {
  char callDate[11];    // YYYY-MM-DD
  char callStart[20];   // YYYY-MM-DD HH:MM:SS
  int64_t durationSeconds;
  std::string_view extension;     // bytes as the module handed them
  int32_t pulses;
  std::string_view dialedNumber;  // bytes as the module handed them
  int32_t callKind;
  int32_t reserved1;
  int32_t reserved2;
  std::string_view source;
  const char* receivedAt;  // YYYY-MM-DDTHH:MM:SSZ, UTC
  // Set by the tariff when it priced the call; unrated calls keep these
  // empty and are stored with NULL, never a silent 0.
  std::string_view destination;
  std::string_view callClass;
  std::optional<int64_t> costCents;
  int64_t tariffId = 0;
  // What the described-layouts module reads beyond the contract's own
  // arguments: the direction (of its call kind), and the trunk, the caller's
  // number, the account code and the cost the PBX printed, where the layout
  // prints them (empty or none: stored as NULL).
  std::string_view direction = "outgoing";
  std::string_view trunk;
  std::string_view callerNumber;
  std::string_view accountCode;
  std::optional<int64_t> pbxCostCents;
};

// Every output of calls: the database, CSV, JSON lines.
class CallSink {
 public:
  virtual ~CallSink() = default;
  // False when the call could not be written; error() says why.
  virtual bool Write(const CallRow& row) = 0;
  // Makes every call written so far durable; false when that failed.
  virtual bool Commit() = 0;
  // Calls that are durable.
  virtual uint64_t Committed() const = 0;
  virtual const std::string_view Describe() const = 0;
  virtual const std::string& error() const = 0;
  // Standard output whose reader went away (a pager quit, `head` had
  // enough): the user ended it on purpose, nothing to report.
  virtual bool ClosedByReader() const { return false; }
};

}  // namespace smdr::host
