#include "query/call_list.h"

#include "query/statement.h"

namespace smdr::host {

static const char* OrderBy(CallOrder order) {
  switch (order) {
    case CallOrder::kStart: return " ORDER BY c.call_start, c.id";
    case CallOrder::kCostFirst:
      return " ORDER BY c.cost_cents IS NULL, c.cost_cents DESC, c.duration_s DESC, c.call_start, c.id";
    case CallOrder::kDurationFirst:
      return " ORDER BY c.duration_s DESC, c.cost_cents IS NULL, c.cost_cents DESC, c.call_start, c.id";
  }
  return " ORDER BY c.call_start, c.id";
}

bool ForEachCall(sqlite3* db, const CallFilter& filter, const CallPage& page,
                 const std::function<bool(const CallListRow&)>& each, std::string& error) {
  const FilterSql where = WhereClause(filter);
  const std::string sql = std::string("SELECT c.id, c.site, c.call_start, c.duration_s, c.extension, e.name,") +
                          " e.department, c.dialed_number, c.destination, c.class, c.cost_cents, t.currency FROM " +
                          kFilteredCalls + " LEFT JOIN tariffs t ON t.id = c.tariff_id" + where.where + OrderBy(page.order) + " LIMIT ? OFFSET ?";
  Statement statement(db, sql);
  if (!statement.ok()) {
    error = "cannot read the calls: " + statement.error();
    return false;
  }
  statement.Bind(where.parameters);
  statement.Bind(page.limit > 0 ? page.limit : int64_t{-1});
  statement.Bind(page.offset);
  Statement::Step step;
  CallListRow row;
  while ((step = statement.Next()) == Statement::Step::kRow) {
    row.id = statement.Int(0);
    row.site = statement.Text(1);
    row.callStart = statement.Text(2);
    row.durationSeconds = statement.Int(3);
    row.extension = statement.Text(4);
    row.name = statement.OptionalText(5);
    row.department = statement.OptionalText(6);
    row.dialedNumber = statement.Text(7);
    row.destination = statement.OptionalText(8);
    row.callClass = statement.OptionalText(9);
    row.costCents = statement.OptionalInt(10);
    row.currency = statement.OptionalText(11);
    if (!each(row)) return true;
  }
  if (step == Statement::Step::kFailed) {
    error = "cannot read the calls: " + statement.error();
    return false;
  }
  return true;
}

}  // namespace smdr::host
