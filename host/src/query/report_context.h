// What a report's header says about the calls behind it: their sites and
// the tariffs that priced them, with the currency of their costs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "query/call_filter.h"
#include "query/store_reader.h"

namespace smdr::host {

struct TariffUse {
  int64_t id = 0;
  std::string site;  // of the central store; "" in a site's own database
  std::string fileName;
  std::string loadedAt;  // UTC, as stored
  std::string currency;
};

struct ReportContext {
  std::vector<std::string> sites;   // in byte order
  std::vector<TariffUse> tariffs;   // by site, then id
  // How many tariff ids of calls here name no tariff the store holds (a
  // central store that a site forwarded its calls to, not yet its tariffs).
  int64_t unknownTariffs = 0;
  // The currency of every cost, or "" when nothing is rated, the tariffs
  // are in several currencies (then the sums mix them) or one is unknown.
  std::string Currency() const;
  bool MixedCurrencies() const;
};

// A site of some of the calls and the tariff that priced them (none:
// unrated), with the store whose tariff it is ("" in a site's own database).
struct SiteTariff {
  std::string site;
  std::optional<int64_t> tariffId;
  std::string store;
};

bool LoadReportContext(StoreReader& store, const CallFilter& filter, ReportContext& context, std::string& error);
// The context of calls whose sites and tariffs are `used` (repeats allowed).
bool LoadTariffsUsed(StoreReader& store, std::vector<SiteTariff> used, ReportContext& context, std::string& error);

}  // namespace smdr::host
