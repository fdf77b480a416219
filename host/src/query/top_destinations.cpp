#include "query/top_destinations.h"

#include "query/number_order.h"
#include "query/statement.h"

namespace smdr::host {

static const char* FirstKey(DestinationOrder order) {
  switch (order) {
    case DestinationOrder::kCount: return "";
    case DestinationOrder::kCost: return "SUM(c.cost_cents) IS NULL, SUM(c.cost_cents) DESC, ";
    case DestinationOrder::kDuration: return "SUM(c.duration_s) DESC, ";
  }
  return "";
}

bool LoadTopDestinations(sqlite3* db, const CallFilter& filter, DestinationOrder order, int64_t limit,
                         std::vector<DestinationRow>& rows, std::string& error) {
  const FilterSql where = WhereClause(filter);
  const std::string sql = std::string("SELECT c.dialed_number, MAX(c.destination), COUNT(*), SUM(c.duration_s),") +
                          " SUM(c.cost_cents), SUM(c.cost_cents IS NULL) FROM " + kFilteredCalls + where.where +
                          " GROUP BY c.dialed_number ORDER BY " + FirstKey(order) + "COUNT(*) DESC, " +
                          NumbersAsNumbers("c.dialed_number") + " LIMIT ?";
  Statement statement(db, sql);
  if (!statement.ok()) {
    error = "cannot read the calls: " + statement.error();
    return false;
  }
  statement.Bind(where.parameters);
  statement.Bind(limit);
  rows.clear();
  Statement::Step step;
  while ((step = statement.Next()) == Statement::Step::kRow) {
    DestinationRow row;
    row.dialedNumber = statement.Text(0);
    row.destination = statement.Text(1);
    row.calls = statement.Int(2);
    row.durationSeconds = statement.Int(3);
    row.costCents = statement.Int(4);
    row.unratedCalls = statement.Int(5);
    rows.push_back(std::move(row));
  }
  if (step == Statement::Step::kFailed) {
    error = "cannot read the calls: " + statement.error();
    return false;
  }
  return true;
}

}  // namespace smdr::host
