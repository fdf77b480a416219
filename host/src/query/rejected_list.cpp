#include "query/rejected_list.h"

#include <vector>

#include "query/statement.h"

namespace smdr::host {

bool ForEachRejected(sqlite3* db, const RejectedFilter& filter, const std::function<bool(const RejectedRow&)>& each,
                     std::string& error) {
  std::string where;
  std::vector<SqlValue> parameters;
  auto add = [&](const char* term, const std::string& value) {
    where += where.empty() ? " WHERE " : " AND ";
    where += term;
    parameters.emplace_back(value);
  };
  if (!filter.sinceReceived.empty()) add("received_at >= ?", filter.sinceReceived);
  if (!filter.untilReceived.empty()) add("received_at <= ?", filter.untilReceived);
  if (!filter.site.empty()) add("site = ?", filter.site);
  Statement statement(db, "SELECT id, received_at, site, source, reason, line, log_text FROM rejected" + where +
                              " ORDER BY received_at, id");
  if (!statement.ok()) {
    error = "cannot read the rejected lines: " + statement.error();
    return false;
  }
  statement.Bind(parameters);
  Statement::Step step;
  RejectedRow row;
  while ((step = statement.Next()) == Statement::Step::kRow) {
    row.id = statement.Int(0);
    row.receivedAt = statement.Text(1);
    row.site = statement.Text(2);
    row.source = statement.Text(3);
    row.reason = statement.Text(4);
    row.line = statement.Text(5);
    row.logText = statement.Text(6);
    if (!each(row)) return true;
  }
  if (step == Statement::Step::kFailed) {
    error = "cannot read the rejected lines: " + statement.error();
    return false;
  }
  return true;
}

}  // namespace smdr::host
