/*
 * Queues calls in memory up to a fixed limit, each with its own copies of the texts its row refers
 * to.
 */
#include "store/held_calls.h"

namespace smdr::host {

bool HeldCalls::Hold(const CallRow& row, int64_t importId, uint32_t occurrence) {
  if (calls_.size() >= kHeldCallsLimit) return false;
  Held& held = calls_.emplace_back();
  held.extension = row.extension;
  held.dialedNumber = row.dialedNumber;
  held.source = row.source;
  held.receivedAt = row.receivedAt;
  held.destination = row.destination;
  held.callClass = row.callClass;
  // A deque keeps its elements where they are, so the views stay good.
  held.row = row;
  // Until these assignments the row still points at the caller's texts; a view left out here would
  // dangle once those go.
  held.row.extension = held.extension;
  held.row.dialedNumber = held.dialedNumber;
  held.row.source = held.source;
  held.row.receivedAt = held.receivedAt.c_str();
  held.row.destination = held.destination;
  held.row.callClass = held.callClass;
  held.importId = importId;
  held.occurrence = occurrence;
  return true;
}

}  // namespace smdr::host
