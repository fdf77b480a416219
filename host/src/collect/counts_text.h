// The counts of an input, or of a whole run, as its summary line says them.
#pragma once

#include <cstdint>
#include <string>

#include "store/import_ledger.h"

namespace smdr::host {

// "1 call", "2 calls".
std::string Plural(uint64_t count, const char* one, const char* many);
// "10 lines read, 8 calls stored, 0 duplicates skipped, 2 rejected (...)".
std::string CountsText(const ImportCounts& counts);

}  // namespace smdr::host
