/*
 * Sums the filtered calls into a single set of figures in one query, replacing whatever `totals`
 * held.
 */
#include "query/call_totals.h"

#include "query/sql_dialect.h"

namespace smdr::host {

bool LoadCallTotals(StoreReader& store, const CallFilter& filter, CallTotals& totals, std::string& error) {
  const FilterSql where = WhereClause(filter, store.engine());
  // SUM() over no rows is NULL, hence COALESCE: a filter that matches nothing gives zeros. Without
  // GROUP BY the query still returns one row then.
  ReadQuery rows(store,
                 "SELECT COUNT(*), COALESCE(SUM(c.duration_s), 0), COALESCE(SUM(c.cost_cents), 0),"
                 " COUNT(*) - COUNT(c.cost_cents), COUNT(DISTINCT c.site) FROM " +
                     FilteredCalls(store) + where.where,
                 where.parameters);
  totals = CallTotals{};
  if (rows.Next()) {
    totals.calls = rows.Int(0);
    totals.durationSeconds = rows.Int(1);
    totals.costCents = rows.Int(2);
    totals.unratedCalls = rows.Int(3);
    totals.sites = rows.Int(4);
  }
  if (rows.ok()) return true;
  error = "cannot read the calls: " + rows.error();
  return false;
}

}  // namespace smdr::host
