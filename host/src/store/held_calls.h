// Calls a live collector keeps in memory while neither the database nor the
// spool takes them (the disk holding both is full), in the order they came,
// each with its input and its occurrence there, until one of them takes
// writes again. Bounded: beyond kHeldCallsLimit a call is not kept (the
// caller counts it lost), so that a disk full for days cannot use up the
// machine's memory. The oldest calls are the ones kept: a call held once is
// never given up for a later one, and the stored calls then miss one stretch
// at the end of the outage rather than one in its middle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "store/call_row.h"

namespace smdr::host {

inline constexpr size_t kHeldCallsLimit = 10000;

class HeldCalls {
 public:
  struct Held {
    CallRow row;  // its texts point into the strings below
    int64_t importId = 0;
    uint32_t occurrence = 0;

   private:
    friend class HeldCalls;
    std::string extension, dialedNumber, source, receivedAt, destination, callClass;
  };

  // False, keeping nothing, when kHeldCallsLimit calls are held already.
  bool Hold(const CallRow& row, int64_t importId, uint32_t occurrence);
  bool empty() const { return calls_.empty(); }
  size_t size() const { return calls_.size(); }
  const Held& front() const { return calls_.front(); }
  void PopFront() { calls_.pop_front(); }
  std::deque<Held>::const_iterator begin() const { return calls_.begin(); }
  std::deque<Held>::const_iterator end() const { return calls_.end(); }
  void Clear() { calls_.clear(); }

 private:
  std::deque<Held> calls_;
};

}  // namespace smdr::host
