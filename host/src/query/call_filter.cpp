#include "query/call_filter.h"

namespace smdr::host {

FilterSql WhereClause(const CallFilter& filter) {
  FilterSql sql;
  auto add = [&sql](const char* term) { sql.where += sql.where.empty() ? " WHERE " : " AND "; sql.where += term; };
  if (!filter.sinceStart.empty()) {
    add("c.call_start >= ?");
    sql.parameters.emplace_back(filter.sinceStart);
  }
  if (!filter.untilStart.empty()) {
    add("c.call_start <= ?");
    sql.parameters.emplace_back(filter.untilStart);
  }
  if (!filter.site.empty()) {
    add("c.site = ?");
    sql.parameters.emplace_back(filter.site);
  }
  if (!filter.extension.empty()) {
    add("c.extension = ?");
    sql.parameters.emplace_back(filter.extension);
  }
  if (!filter.department.empty()) {
    add("e.department = ?");
    sql.parameters.emplace_back(filter.department);
  }
  if (!filter.numberPrefix.empty()) {
    // As bytes, so that neither a pattern character nor an encoding can
    // change what matches.
    add("substr(CAST(c.dialed_number AS BLOB), 1, length(CAST(? AS BLOB))) = CAST(? AS BLOB)");
    sql.parameters.emplace_back(filter.numberPrefix);
    sql.parameters.emplace_back(filter.numberPrefix);
  }
  if (!filter.callClass.empty()) {
    add("c.class = ?");
    sql.parameters.emplace_back(filter.callClass);
  }
  if (filter.minCostCents) {
    add("c.cost_cents >= ?");
    sql.parameters.emplace_back(*filter.minCostCents);
  }
  if (filter.minDurationSeconds) {
    add("c.duration_s >= ?");
    sql.parameters.emplace_back(*filter.minDurationSeconds);
  }
  return sql;
}

}  // namespace smdr::host
