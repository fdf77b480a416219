// Tariffs, the extension directory and the prices of stored calls in the
// database (tables tariffs, tariff_rows, extensions and the accounting
// columns of calls, which the schema upgrade creates).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "accounting/directory.h"
#include "accounting/rater.h"
#include "accounting/tariff.h"

namespace smdr::host::accounting {

// The tariffs.id of `tariff` with its rows; a tariff with the same SHA-256
// and currency stored before is reused, not stored again (reports show a
// cost in the currency of the tariff that priced it). nullopt with `error`
// set.
std::optional<int64_t> SaveTariff(sqlite3* db, const Tariff& tariff, std::string_view fileName,
                                  std::string_view currency, std::string& error);

// The extensions table becomes `directory`, whole, in one transaction.
bool ReplaceDirectory(sqlite3* db, const Directory& directory, std::string& error);

std::optional<Directory> LoadStoredDirectory(sqlite3* db, std::string& error);

struct StoredRating {
  bool ok = false;
  int64_t callsRated = 0;    // calls of the period looked at
  int64_t callsChanged = 0;  // calls whose cost_cents changed (NULL counts as a value)
  int64_t centsChange = 0;   // new costs minus old ones, unrated as 0
  std::string error;
};

// Prices again the stored calls with call_date from `since` to `until`
// (YYYY-MM-DD, inclusive; "" for no bound), in transactions of 10,000 calls,
// and records `tariffId` as what priced them. Running it twice changes
// nothing the second time.
StoredRating RateStoredCalls(sqlite3* db, const Rater& rater, int64_t tariffId, std::string_view since,
                             std::string_view until);

}  // namespace smdr::host::accounting
