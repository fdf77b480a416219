#include "query/report_context.h"

#include "query/statement.h"

namespace smdr::host {

std::string ReportContext::Currency() const {
  if (tariffs.empty() || MixedCurrencies() || unknownTariffs > 0) return "";
  return tariffs.front().currency;
}

bool ReportContext::MixedCurrencies() const {
  for (const TariffUse& tariff : tariffs) {
    if (tariff.currency != tariffs.front().currency) return true;
  }
  return false;
}

bool LoadReportContext(sqlite3* db, const CallFilter& filter, ReportContext& context, std::string& error) {
  const FilterSql where = WhereClause(filter);
  context = ReportContext{};
  Statement sites(db, std::string("SELECT DISTINCT c.site FROM ") + kFilteredCalls + where.where + " ORDER BY 1");
  if (!sites.ok()) {
    error = "cannot read the sites of the calls: " + sites.error();
    return false;
  }
  sites.Bind(where.parameters);
  Statement::Step step;
  while ((step = sites.Next()) == Statement::Step::kRow) context.sites.push_back(sites.Text(0));
  if (step == Statement::Step::kFailed) {
    error = "cannot read the sites of the calls: " + sites.error();
    return false;
  }
  Statement tariffs(db, std::string("SELECT t.id, t.file_name, t.loaded_at, t.currency FROM tariffs t WHERE t.id IN"
                                    " (SELECT c.tariff_id FROM ") +
                            kFilteredCalls + where.where + ") ORDER BY t.id");
  if (!tariffs.ok()) {
    error = "cannot read the tariffs behind the costs: " + tariffs.error();
    return false;
  }
  tariffs.Bind(where.parameters);
  while ((step = tariffs.Next()) == Statement::Step::kRow) {
    context.tariffs.push_back({tariffs.Int(0), tariffs.Text(1), tariffs.Text(2), tariffs.Text(3)});
  }
  if (step == Statement::Step::kFailed) {
    error = "cannot read the tariffs behind the costs: " + tariffs.error();
    return false;
  }
  Statement unknown(db, std::string("SELECT COUNT(DISTINCT c.tariff_id) FROM ") + kFilteredCalls + where.where +
                            (where.where.empty() ? " WHERE" : " AND") +
                            " c.tariff_id IS NOT NULL AND c.tariff_id NOT IN (SELECT id FROM tariffs)");
  if (!unknown.ok()) {
    error = "cannot read the tariffs behind the costs: " + unknown.error();
    return false;
  }
  unknown.Bind(where.parameters);
  if (unknown.Next() != Statement::Step::kRow) {
    error = "cannot read the tariffs behind the costs: " + unknown.error();
    return false;
  }
  context.unknownTariffs = unknown.Int(0);
  return true;
}

}  // namespace smdr::host
