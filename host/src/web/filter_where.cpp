/*
 * Builds a WHERE clause from the fields of a CallFilter that are set, joined by AND; an empty
 * filter gives an empty clause. Values are never written into the SQL, only numbered placeholders.
 */
#include "web/filter_where.h"

namespace smdr::host::web {

FilterSql FilterWhere(const CallFilter& filter) {
  FilterSql sql;
  auto add = [&sql](const char* condition, std::string value) {
    sql.where += sql.where.empty() ? " WHERE " : " AND ";
    sql.textParameters.push_back(std::move(value));
    const std::string number = "?" + std::to_string(sql.textParameters.size());
    // Each condition names its parameter once as "?".
    std::string text(condition);
    text.replace(text.find('?'), 1, number);
    sql.where += text;
  };
  if (!filter.sinceStart.empty()) add("c.call_start >= ?", filter.sinceStart);
  if (!filter.untilStart.empty()) add("c.call_start <= ?", filter.untilStart);
  if (!filter.site.empty()) add("c.site = ?", filter.site);
  if (!filter.extension.empty()) add("c.extension = ?", filter.extension);
  if (!filter.department.empty()) add("e.department = ?", filter.department);
  if (!filter.numberPrefix.empty()) {
    // A byte compare of the leading part: no LIKE, so % and _ mean nothing.
    add("substr(CAST(c.dialed_number AS BLOB), 1, length(CAST(? AS BLOB)))", filter.numberPrefix);
    // Uses the prefix just bound a second time by its number: as the first condition, ?1 stands in
    // both the length and the comparison. It has to follow its add directly, before another value
    // moves the count.
    sql.where += " = CAST(?" + std::to_string(sql.textParameters.size()) + " AS BLOB)";
  }
  if (!filter.callClass.empty()) add("c.class = ?", filter.callClass);
  // The value is passed as text, so the cast makes the comparison numeric.
  if (filter.minCostCents) add("c.cost_cents >= CAST(? AS INTEGER)", std::to_string(*filter.minCostCents));
  if (filter.minDurationSeconds) {
    add("c.duration_s >= CAST(? AS INTEGER)", std::to_string(*filter.minDurationSeconds));
  }
  return sql;
}

}  // namespace smdr::host::web
