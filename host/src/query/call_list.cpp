/*
 * Builds one SELECT from the filter, the order and the limit, and hands each row to a callback as
 * it is read, without collecting them. Values travel beside the SQL text as bound parameters, and
 * columns are read back by position. Since a read can fail after calls were handed over, the error
 * is checked once the loop ends.
 */
#include "query/call_list.h"

#include "query/number_mask.h"
#include "query/sql_dialect.h"

namespace smdr::host {

static const char* OrderBy(CallOrder order) {
  switch (order) {
    case CallOrder::kStart: return " ORDER BY c.call_start, c.id";
    case CallOrder::kCostFirst:
      // IS NULL sorts false before true, so unrated calls come last in both engines; PostgreSQL by
      // itself puts NULLs first under DESC.
      return " ORDER BY c.cost_cents IS NULL, c.cost_cents DESC, c.duration_s DESC, c.call_start, c.id";
    case CallOrder::kDurationFirst:
      return " ORDER BY c.duration_s DESC, c.cost_cents IS NULL, c.cost_cents DESC, c.call_start, c.id";
  }
  return " ORDER BY c.call_start, c.id";
}

bool ForEachCall(StoreReader& store, const CallFilter& filter, const CallPage& page,
                 const std::function<bool(const CallListRow&)>& each, std::string& error) {
  const SqlDialect& dialect = DialectOf(store.engine());
  FilterSql where = WhereClause(filter, store.engine());
  // dialect.describedFields has to yield five columns, read below as 12 to 16.
  std::string sql = std::string("SELECT c.id, c.site, ") + dialect.callStart + ", c.duration_s, " +
                    dialect.extension + ", e.name, e.department, " + dialect.dialedNumber +
                    ", c.destination, c.class, c.cost_cents, t.currency, " + dialect.describedFields + " FROM " +
                    FilteredCalls(store) + " LEFT JOIN " +
                    store.Table("tariffs") + " t ON " + dialect.tariffJoin + where.where + OrderBy(page.order);
  // The LIMIT's ? ends the statement, so its value goes after the filter's.
  if (page.limit > 0) {
    sql += " LIMIT ?";
    where.parameters.emplace_back(page.limit);
  }
  ReadQuery rows(store, sql, where.parameters);
  // Refilled for each call: a callback that keeps a row has to copy it.
  CallListRow row;
  while (rows.Next()) {
    row.id = rows.Int(0);
    row.site = rows.Text(1);
    row.callStart = rows.Text(2);
    row.durationSeconds = rows.Int(3);
    row.extension = rows.Text(4);
    row.name = rows.OptionalText(5);
    row.department = rows.OptionalText(6);
    row.dialedNumber = MaskedNumber(rows.View(7), filter.scope.maskDigits);
    row.destination = rows.OptionalText(8);
    row.callClass = rows.OptionalText(9);
    row.costCents = rows.OptionalInt(10);
    row.currency = rows.OptionalText(11);
    row.direction = rows.Text(12);
    row.trunk = rows.OptionalText(13);
    row.callerNumber = rows.OptionalText(14);
    row.accountCode = rows.OptionalText(15);
    row.pbxCostCents = rows.OptionalInt(16);
    if (!each(row)) return true;
  }
  if (!rows.ok()) {
    error = "cannot read the calls: " + rows.error();
    return false;
  }
  return true;
}

}  // namespace smdr::host
