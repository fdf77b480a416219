// What a report's header says about the calls behind it: their sites and
// the tariffs that priced them, with the currency of their costs.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "query/call_filter.h"

namespace smdr::host {

struct TariffUse {
  int64_t id = 0;
  std::string fileName;
  std::string loadedAt;  // UTC, as stored
  std::string currency;
};

struct ReportContext {
  std::vector<std::string> sites;   // in byte order
  std::vector<TariffUse> tariffs;   // by id
  // How many tariff ids of calls here name no tariff of the database: a copy of
  // the central store, which keeps the sites' costs but not their tariffs.
  int64_t unknownTariffs = 0;
  // The currency of every cost, or "" when nothing is rated, the tariffs
  // are in several currencies (then the sums mix them) or one is unknown.
  std::string Currency() const;
  bool MixedCurrencies() const;
};

bool LoadReportContext(sqlite3* db, const CallFilter& filter, ReportContext& context, std::string& error);

}  // namespace smdr::host
