// The multiset rule for one input: the k-th call with a given identity is
// new only while the store holds fewer than k calls with that identity. The
// window remembers k for the most recent distinct identities of the input;
// identical calls share their start minute and duration, so a PBX prints
// them next to each other, and the window can stay small and bounded.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

#include "store/call_row.h"

namespace smdr::host {

inline constexpr size_t kDuplicateWindowCalls = 10000;

class DuplicateWindow {
 public:
  // This input's occurrence number (1 for the first) of the row's identity.
  uint32_t NextOccurrence(const CallRow& row);
  // The same for a rejected line, whose identity is its bytes.
  uint32_t NextOccurrence(std::string_view rejectedLine);
  void Clear();

 private:
  uint32_t Count();

  std::unordered_map<std::string, uint32_t> seen_;
  std::deque<std::string> order_;  // oldest first, for eviction
  std::string key_;
};

}  // namespace smdr::host
