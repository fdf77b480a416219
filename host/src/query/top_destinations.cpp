/*
 * Groups the filtered calls by dialled number in SQL and returns the first rows of the chosen
 * order. The engine does the summing, sorting and cutting; the code here masks the numbers and
 * copies the columns.
 */
#include "query/top_destinations.h"

#include "query/number_mask.h"
#include "query/number_order.h"
#include "query/sql_dialect.h"

namespace smdr::host {

// The IS NULL key puts numbers without a single rated call last, as PostgreSQL would otherwise
// sort their NULL sum first when descending.
static const char* FirstKey(DestinationOrder order) {
  switch (order) {
    case DestinationOrder::kCount: return "";
    case DestinationOrder::kCost: return "SUM(c.cost_cents) IS NULL, SUM(c.cost_cents) DESC, ";
    case DestinationOrder::kDuration: return "SUM(c.duration_s) DESC, ";
  }
  return "";
}

bool LoadTopDestinations(StoreReader& store, const CallFilter& filter, DestinationOrder order, int64_t limit,
                         std::vector<DestinationRow>& rows, std::string& error) {
  const Engine engine = store.engine();
  const std::string number = DialectOf(engine).dialedNumber;
  FilterSql where = WhereClause(filter, engine);
  // COUNT(c.cost_cents) skips NULL, so 5 calls of which 3 have a cost give 2 unrated. The number
  // in the last sort key sits inside MAX because the grouping is by the dialect's expression, not
  // by that column.
  const std::string sql = "SELECT " + number + ", MAX(c.destination), COUNT(*), SUM(c.duration_s)," +
                          " SUM(c.cost_cents), COUNT(*) - COUNT(c.cost_cents) FROM " + FilteredCalls(store) +
                          where.where + " GROUP BY " + number + " ORDER BY " + FirstKey(order) + "COUNT(*) DESC, " +
                          NumbersAsNumbers("MAX(c.dialed_number)", engine) + " LIMIT ?";
  where.parameters.emplace_back(limit);
  ReadQuery read(store, sql, where.parameters);
  rows.clear();
  while (read.Next()) {
    DestinationRow row;
    // Masking follows the grouping, so numbers that differ only in hidden digits stay separate
    // rows that look alike.
    row.dialedNumber = MaskedNumber(read.View(0), filter.scope.maskDigits);
    row.destination = read.Text(1);
    row.calls = read.Int(2);
    row.durationSeconds = read.Int(3);
    row.costCents = read.Int(4);
    row.unratedCalls = read.Int(5);
    rows.push_back(std::move(row));
  }
  // Next also returns false on a failure, so the end of the loop alone does not mean that the rows
  // are complete.
  if (!read.ok()) {
    error = "cannot read the calls: " + read.error();
    return false;
  }
  return true;
}

}  // namespace smdr::host
