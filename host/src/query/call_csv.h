// One CSV of a call, for `smdr-host calls --csv` and the pages' /calls.csv
// alike: the same columns, in the same order, under the same names. No id:
// a call read from the central store has none of its own.
#pragma once

#include <string>

#include "query/call_list.h"

namespace smdr::host {

// The header line, ending in CR LF as every line does.
extern const char kCallCsvHeader[];

// One call as a CSV line: texts as the other CSV outputs write them (PBX
// bytes as UTF-8, a leading formula character kept text), the cost in
// units and cents, empty for an unrated call.
std::string CallCsvLine(const CallListRow& row);

}  // namespace smdr::host
