#include "query/call_report.h"

#include "query/money.h"
#include "query/number_order.h"
#include "query/statement.h"

namespace smdr::host {

const char* GroupingName(ReportGrouping grouping) {
  switch (grouping) {
    case ReportGrouping::kExtension: return "extension";
    case ReportGrouping::kDepartment: return "department";
    case ReportGrouping::kDestination: return "destination";
    case ReportGrouping::kClass: return "class";
    case ReportGrouping::kDay: return "day";
    case ReportGrouping::kHour: return "hour";
  }
  return "extension";
}

std::optional<ReportGrouping> GroupingNamed(const std::string& name) {
  for (const ReportGrouping grouping :
       {ReportGrouping::kExtension, ReportGrouping::kDepartment, ReportGrouping::kDestination, ReportGrouping::kClass,
        ReportGrouping::kDay, ReportGrouping::kHour}) {
    if (name == GroupingName(grouping)) return grouping;
  }
  return std::nullopt;
}

static const char* KeyExpression(ReportGrouping grouping) {
  switch (grouping) {
    case ReportGrouping::kExtension: return "c.extension";
    case ReportGrouping::kDepartment: return "e.department";
    case ReportGrouping::kDestination: return "c.destination";
    case ReportGrouping::kClass: return "c.class";
    case ReportGrouping::kDay: return "c.call_date";
    case ReportGrouping::kHour: return "substr(c.call_start, 12, 2)";
  }
  return "c.extension";
}

static const char* MissingLabel(ReportGrouping grouping) {
  switch (grouping) {
    case ReportGrouping::kDepartment: return kNoDepartment;
    case ReportGrouping::kDestination: return kNoDestination;
    case ReportGrouping::kClass: return kNoClass;
    case ReportGrouping::kExtension:
    case ReportGrouping::kDay:
    case ReportGrouping::kHour: return "";
  }
  return "";
}

std::optional<int64_t> AverageCostCents(const ReportRow& row) {
  const int64_t rated = row.calls - row.unratedCalls;
  if (rated <= 0) return std::nullopt;
  return AverageHalfUp(row.costCents, rated);
}

bool LoadCallReport(sqlite3* db, const CallFilter& filter, ReportGrouping grouping, CallReport& report,
                    std::string& error) {
  const std::string key = KeyExpression(grouping);
  const FilterSql where = WhereClause(filter);
  // The directory has one entry per extension, so MAX() is that entry.
  const std::string sql = "SELECT " + key + ", MAX(e.name), MAX(e.department), COUNT(*), SUM(c.duration_s)," +
                          " SUM(c.pulses), SUM(c.cost_cents), SUM(c.cost_cents IS NULL) FROM " + kFilteredCalls +
                          where.where + " GROUP BY " + key + " ORDER BY " + NumbersAsNumbers(key);
  Statement statement(db, sql);
  if (!statement.ok()) {
    error = "cannot read the calls: " + statement.error();
    return false;
  }
  statement.Bind(where.parameters);
  report = CallReport{};
  report.grouping = grouping;
  report.totals.key = "Total";
  Statement::Step step;
  while ((step = statement.Next()) == Statement::Step::kRow) {
    ReportRow row;
    row.key = statement.OptionalText(0).value_or(MissingLabel(grouping));
    if (grouping == ReportGrouping::kExtension) {
      row.name = statement.Text(1);
      row.department = statement.OptionalText(2).value_or(kNoDepartment);
    }
    row.calls = statement.Int(3);
    row.durationSeconds = statement.Int(4);
    row.pulses = statement.Int(5);
    row.costCents = statement.Int(6);
    row.unratedCalls = statement.Int(7);
    report.totals.calls += row.calls;
    report.totals.durationSeconds += row.durationSeconds;
    report.totals.pulses += row.pulses;
    report.totals.costCents += row.costCents;
    report.totals.unratedCalls += row.unratedCalls;
    report.rows.push_back(std::move(row));
  }
  if (step == Statement::Step::kFailed) {
    error = "cannot read the calls: " + statement.error();
    return false;
  }
  return true;
}

}  // namespace smdr::host
