#include "query/rejected_list.h"

#include <vector>

#include "query/sql_dialect.h"

namespace smdr::host {

bool ForEachRejected(StoreReader& store, const RejectedFilter& filter,
                     const std::function<bool(const RejectedRow&)>& each, std::string& error) {
  std::string where;
  std::vector<SqlValue> parameters;
  auto add = [&](const char* term, const std::string& value) {
    where += where.empty() ? " WHERE " : " AND ";
    where += term;
    parameters.emplace_back(value);
  };
  if (!filter.sinceReceived.empty()) add("r.received_at >= ?", filter.sinceReceived);
  if (!filter.untilReceived.empty()) add("r.received_at <= ?", filter.untilReceived);
  if (!filter.site.empty()) add("r.site = ?", filter.site);
  ReadQuery rows(store,
                 std::string("SELECT r.id, ") + DialectOf(store.engine()).receivedAt +
                     ", r.site, r.source, r.reason, r.line, r.log_text FROM " + store.Table("rejected") + " r" +
                     where + " ORDER BY r.received_at, r.id",
                 parameters);
  RejectedRow row;
  while (rows.Next()) {
    row.id = rows.Int(0);
    row.receivedAt = rows.Text(1);
    row.site = rows.Text(2);
    row.source = rows.Text(3);
    row.reason = rows.Text(4);
    row.line = rows.Text(5);
    row.logText = rows.Text(6);
    if (!each(row)) return true;
  }
  if (!rows.ok()) {
    error = "cannot read the rejected lines: " + rows.error();
    return false;
  }
  return true;
}

}  // namespace smdr::host
