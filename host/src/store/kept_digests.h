// The digests that a comparison with a central store keeps of whole ranges
// of a table's rows (forward_digests; forward/local_digests.h), so that the
// next comparison computes only what is new. Rows are appended; what
// changes a row's digest drops its range's: the schema's triggers for a
// rejected line, an import or a deleted row, and DropKeptDigests for the
// costs of calls rated again (a trigger on every re-rated call would cost
// the rating more than the rating itself).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace smdr::host {

// A range is this many ids, counted from id 1.
inline constexpr int64_t kKeptDigestRange = 8192;

// In the caller's transaction: drops the kept digests of the ranges of
// `table` that hold the ids from `firstId` to `lastId`.
bool DropKeptDigests(sqlite3* db, const char* table, int64_t firstId, int64_t lastId, std::string& error);

}  // namespace smdr::host
