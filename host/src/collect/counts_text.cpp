/*
 * Words an input's tallies in a fixed order: lines read, calls stored, duplicates and rejects are
 * said even at zero, while the spool, lost calls and reject reasons are said only above it.
 */
#include "collect/counts_text.h"

namespace smdr::host {

std::string Plural(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string CountsText(const ImportCounts& counts, uint64_t spooled, const std::string& spool) {
  std::string text = Plural(counts.linesRead, "line", "lines") + " read, " +
                     Plural(counts.callsStored, "call", "calls") + " stored";
  if (spooled > 0) text += " (" + std::to_string(spooled) + " of them in the spool " + spool + ")";
  text += ", " + Plural(counts.duplicatesSkipped, "duplicate", "duplicates") + " skipped, " +
          std::to_string(counts.Rejected()) + " rejected";
  if (counts.callsLost > 0) text += ", " + Plural(counts.callsLost, "call", "calls") + " lost";
  if (counts.Rejected() == 0) return text;
  // The first nonzero reason opens the bracket and later ones follow a comma, so counts of 2 and 1
  // give " (A 2, B 1)".
  const char* separator = " (";
  for (int i = 0; i < kRejectReasons; ++i) {
    if (counts.rejected[i] == 0) continue;
    text += separator;
    text += RejectReasonName(static_cast<RejectReason>(i));
    text += " " + std::to_string(counts.rejected[i]);
    separator = ", ";
  }
  return text + ")";
}
}  // namespace smdr::host
