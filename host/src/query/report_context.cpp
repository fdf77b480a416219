/*
 * Finds which sites and tariffs stand behind a set of calls. LoadReportContext() asks the store
 * for the distinct combinations of site, tariff and store, and LoadTariffsUsed() removes repeats
 * and looks each tariff up. Currency() then names a currency only if it holds for every tariff
 * found.
 */
#include "query/report_context.h"

#include <algorithm>

#include "query/sql_dialect.h"

namespace smdr::host {

std::string ReportContext::Currency() const {
  // The order of the tests is free, but the one for an empty list must come before front() below.
  if (tariffs.empty() || MixedCurrencies() || unknownTariffs > 0) return "";
  return tariffs.front().currency;
}

bool ReportContext::MixedCurrencies() const {
  for (const TariffUse& tariff : tariffs) {
    if (tariff.currency != tariffs.front().currency) return true;
  }
  return false;
}

bool LoadReportContext(StoreReader& store, const CallFilter& filter, ReportContext& context, std::string& error) {
  const FilterSql where = WhereClause(filter, store.engine());
  // Grouping by all three columns returns one row per combination, however many calls share it.
  ReadQuery rows(store, std::string("SELECT c.site, c.tariff_id, ") + DialectOf(store.engine()).storeKey + " FROM " +
                            FilteredCalls(store) + where.where + " GROUP BY 1, 2, 3",
                 where.parameters);
  std::vector<SiteTariff> used;
  while (rows.Next()) used.push_back({rows.Text(0), rows.OptionalInt(1), rows.Text(2)});
  if (!rows.ok()) {
    error = "cannot read the sites of the calls: " + rows.error();
    return false;
  }
  return LoadTariffsUsed(store, std::move(used), context, error);
}

bool LoadTariffsUsed(StoreReader& store, std::vector<SiteTariff> used, ReportContext& context, std::string& error) {
  context = ReportContext{};
  // A site's own database holds its tariffs whatever the site of a call;
  // the central store holds each store's own for each of its sites.
  const bool bySite = store.engine() == Engine::kPostgres;
  // Brings equal sites together, so comparing with the last one stored is enough to list each site
  // once.
  std::sort(used.begin(), used.end(), [](const SiteTariff& a, const SiteTariff& b) {
    return a.site != b.site ? a.site < b.site : a.tariffId < b.tariffId;
  });
  struct Used {
    std::string site;
    int64_t id;
    std::string store;
    // Compares site, then id, then store. This gives both the order of context.tariffs and the
    // equality that std::unique needs.
    auto operator<=>(const Used&) const = default;
  };
  std::vector<Used> tariffs;
  for (const SiteTariff& call : used) {
    if (context.sites.empty() || context.sites.back() != call.site) context.sites.push_back(call.site);
    // In a site's own database site and store are left blank, so tariff 3 used by calls of sites A
    // and B is looked up once; in the central store it stays two entries, as each may be a
    // different tariff. Unrated calls add their site but no tariff.
    if (call.tariffId) tariffs.push_back({bySite ? call.site : "", *call.tariffId, bySite ? call.store : ""});
  }
  std::sort(tariffs.begin(), tariffs.end());
  tariffs.erase(std::unique(tariffs.begin(), tariffs.end()), tariffs.end());
  const std::string sql = "SELECT t.file_name, t.loaded_at, t.currency FROM " + store.Table("tariffs") +
                          " t WHERE t.id = ?" + (bySite ? " AND t.site = ? AND t.store_id = ?" : "");
  for (const auto& [site, id, storeId] : tariffs) {
    std::vector<SqlValue> values = {id};
    if (bySite) {
      values.emplace_back(site);
      values.emplace_back(storeId);
    }
    ReadQuery tariff(store, sql, values);
    if (tariff.Next()) {
      context.tariffs.push_back({id, site, tariff.Text(0), tariff.Text(1), tariff.Text(2)});
    } else if (tariff.ok()) {
      // No row and no error: the id is used by calls but the store has no such tariff. It is
      // counted, not treated as a failure, and makes Currency() return "".
      ++context.unknownTariffs;
    }
    if (!tariff.ok()) {
      // The context keeps what was gathered before the failure, so use it only after a true
      // result.
      error = "cannot read the tariffs behind the costs: " + tariff.error();
      return false;
    }
  }
  return true;
}

}  // namespace smdr::host
