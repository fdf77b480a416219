// The counts of an input, or of a whole run, as its summary line says them.
#pragma once

#include <cstdint>
#include <string>

#include "store/import_ledger.h"

namespace smdr::host {

// "1 call", "2 calls".
std::string Plural(uint64_t count, const char* one, const char* many);
// "10 lines read, 8 calls stored, 0 duplicates skipped, 2 rejected (...)";
// with `spooled` calls of those stored waiting in the spool `spool`: "8
// calls stored (3 of them in the spool calls.db.spool), ...".
std::string CountsText(const ImportCounts& counts, uint64_t spooled = 0, const std::string& spool = "");

}  // namespace smdr::host
