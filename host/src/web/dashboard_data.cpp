#include "web/dashboard_data.h"

#include <algorithm>

#include "web/pages.h"
#include "web/statement.h"

namespace smdr::host::web {

namespace {

struct Range {
  std::string since;
  std::string until;
};

const char kPeriodWhere[] = " WHERE c.call_start BETWEEN ?1 AND ?2";

// Totals, calls and cost per day, calls per hour: one pass over the period.
bool ReadDaysAndHours(sqlite3* db, const Range& range, DashboardTotals& totals,
                      std::map<std::string, std::pair<int64_t, int64_t>>& days, std::vector<int64_t>& hours) {
  hours.assign(24, 0);
  Statement statement(db, std::string("SELECT substr(c.call_start, 1, 10), CAST(substr(c.call_start, 12, 2) AS INTEGER),"
                                      " COUNT(*), COALESCE(SUM(c.duration_s), 0), COALESCE(SUM(c.cost_cents), 0),"
                                      " COALESCE(SUM(c.cost_cents IS NULL), 0) FROM calls c") +
                              kPeriodWhere + " GROUP BY 1, 2");
  statement.Bind(range.since).Bind(range.until);
  while (statement.Step()) {
    const int64_t hour = statement.Int(1);
    const int64_t calls = statement.Int(2);
    const int64_t cents = statement.Int(4);
    totals.calls += calls;
    totals.seconds += statement.Int(3);
    totals.cents += cents;
    totals.unrated += statement.Int(5);
    auto& day = days[std::string(statement.Text(0))];
    day.first += calls;
    day.second += cents;
    if (hour >= 0 && hour < 24) hours[static_cast<size_t>(hour)] += calls;
  }
  return statement.ok();
}

// By cost, then by calls (so that without costs it is by calls), then by
// name; the first ten.
void KeepTop(std::vector<TopRow>& rows) {
  std::sort(rows.begin(), rows.end(), [](const TopRow& a, const TopRow& b) {
    if (a.cents != b.cents) return a.cents > b.cents;
    if (a.calls != b.calls) return a.calls > b.calls;
    return a.key < b.key;
  });
  if (rows.size() > 10) rows.resize(10);
}

// Extensions and, through the directory, their departments: one pass.
bool ReadExtensionsAndDepartments(sqlite3* db, const Range& range, std::vector<TopRow>& extensions,
                                  std::vector<TopRow>& departments) {
  Statement statement(db, std::string("SELECT c.extension, MAX(e.name), e.department, e.department IS NULL,"
                                      " COUNT(*), COALESCE(SUM(c.duration_s), 0), COALESCE(SUM(c.cost_cents), 0)"
                                      " FROM calls c LEFT JOIN extensions e ON e.extension = c.extension") +
                              kPeriodWhere + " GROUP BY 1");
  statement.Bind(range.since).Bind(range.until);
  std::map<std::pair<bool, std::string>, TopRow> byDepartment;
  while (statement.Step()) {
    const TopRow extension{std::string(statement.Text(0)), std::string(statement.Text(1)), true,
                           statement.Int(4), statement.Int(5), statement.Int(6)};
    const bool listed = statement.Int(3) == 0;
    TopRow& department = byDepartment[{listed, std::string(statement.Text(2))}];
    department.key = statement.Text(2);
    department.known = listed;
    department.calls += extension.calls;
    department.seconds += extension.seconds;
    department.cents += extension.cents;
    extensions.push_back(extension);
  }
  for (auto& [key, department] : byDepartment) departments.push_back(std::move(department));
  KeepTop(extensions);
  KeepTop(departments);
  return statement.ok();
}

bool ReadDestinations(sqlite3* db, const Range& range, std::vector<TopRow>& rows) {
  Statement statement(db, std::string("SELECT c.destination, MAX(c.class), COUNT(*), COALESCE(SUM(c.duration_s), 0),"
                                      " COALESCE(SUM(c.cost_cents), 0), c.destination IS NULL FROM calls c") +
                              kPeriodWhere + " GROUP BY 1 ORDER BY 5 DESC, 3 DESC, 1 LIMIT 10");
  statement.Bind(range.since).Bind(range.until);
  while (statement.Step()) {
    rows.push_back({std::string(statement.Text(0)), std::string(statement.Text(1)), statement.Int(5) == 0,
                    statement.Int(2), statement.Int(3), statement.Int(4)});
  }
  return statement.ok();
}

bool ReadRejectedCount(sqlite3* db, const DashboardPeriod& period, int64_t& count) {
  Statement statement(db, "SELECT COUNT(*) FROM rejected WHERE received_at BETWEEN ?1 AND ?2");
  statement.Bind(period.from + "T00:00:00Z").Bind(period.to + "T23:59:59Z");
  if (!statement.Step()) return false;
  count = statement.Int(0);
  return true;
}

}  // namespace

bool LatestCallStart(sqlite3* db, std::string& start) {
  // calls_by_start answers it from its last entry.
  Statement statement(db, "SELECT MAX(call_start) FROM calls");
  start.clear();
  if (statement.Step() && !statement.IsNull(0)) start = statement.Text(0);
  return statement.ok();
}

bool LoadDashboard(sqlite3* db, const DashboardPeriod& period, DashboardData& data) {
  const Range range{period.from + " 00:00:00", period.to + " 23:59:59"};
  data = DashboardData();
  data.currency = Currency(db);
  return ReadDaysAndHours(db, range, data.totals, data.days, data.hours) &&
         ReadExtensionsAndDepartments(db, range, data.extensions, data.departments) &&
         ReadDestinations(db, range, data.destinations) && ReadRejectedCount(db, period, data.rejected);
}

}  // namespace smdr::host::web
