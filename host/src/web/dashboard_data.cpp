/*
 * Gathers a period's figures with a few grouped queries and finishes the sums in memory.
 * LoadDashboard() builds one filter, and the three queries over calls share its WHERE clause, so
 * their figures cover the same calls; rejected lines have a filter of their own. Each reader fills
 * its part of DashboardData and reports whether its statement went well. LatestCallStart() stands
 * apart and needs none of this.
 */
#include "web/dashboard_data.h"

#include <algorithm>

#include "query/rejected_list.h"
#include "query/sql_dialect.h"
#include "web/pages.h"

namespace smdr::host::web {

namespace {

// Totals, calls and cost per day, calls per hour, per site: one pass over
// the period.
bool ReadDaysAndHours(StoreReader& db, const std::string& source, const FilterSql& where, DashboardData& data) {
  const SqlDialect& dialect = DialectOf(db.engine());
  // Hours without calls yield no row, so all 24 start at zero.
  data.hours.assign(24, 0);
  // COUNT(c.cost_cents) skips NULL, so 10 calls of which 7 have a cost give 3 unrated. GROUP BY
  // counts columns from 1, the statement's getters from 0: column 7 here is Text(6) below.
  ReadQuery statement(db,
                      std::string("SELECT ") + dialect.startDay + ", " + dialect.startHourNumber +
                          ", COUNT(*), COALESCE(SUM(c.duration_s), 0), COALESCE(SUM(c.cost_cents), 0),"
                          " COUNT(*) - COUNT(c.cost_cents), c.site FROM " + source + where.where + " GROUP BY 1, 2, 7",
                      where.parameters);
  std::map<std::string, TopRow> sites;
  DashboardTotals& totals = data.totals;
  while (statement.Next()) {
    const int64_t hour = statement.Int(1);
    const int64_t calls = statement.Int(2);
    const int64_t seconds = statement.Int(3);
    const int64_t cents = statement.Int(4);
    totals.calls += calls;
    totals.seconds += seconds;
    totals.cents += cents;
    totals.unrated += statement.Int(5);
    // A row is one hour of one day at one site, so a day, an hour or a site is met many times and
    // has to be summed.
    auto& day = data.days[statement.Text(0)];
    day.first += calls;
    day.second += cents;
    // An hour outside 0 to 23 would index past the vector; its calls still count in the totals,
    // the day and the site.
    if (hour >= 0 && hour < 24) data.hours[static_cast<size_t>(hour)] += calls;
    TopRow& site = sites[statement.Text(6)];
    site.key = statement.Text(6);
    site.calls += calls;
    site.seconds += seconds;
    site.cents += cents;
  }
  // The map is ordered by key, which gives the sites their byte order.
  for (auto& [key, site] : sites) data.sites.push_back(std::move(site));
  return statement.ok();
}

// By cost, then by calls (so that without costs it is by calls), then by
// name; the first ten.
void KeepTop(std::vector<TopRow>& rows) {
  std::sort(rows.begin(), rows.end(), [](const TopRow& a, const TopRow& b) {
    if (a.cents != b.cents) return a.cents > b.cents;
    if (a.calls != b.calls) return a.calls > b.calls;
    // The site decides last, as two sites may each have an extension 101; without it their order
    // would be left open.
    return a.key != b.key ? a.key < b.key : a.site < b.site;
  });
  if (rows.size() > 10) rows.resize(10);
}

// Extensions (a site's own) and, through each site's directory, their
// departments: one pass.
bool ReadExtensionsAndDepartments(StoreReader& db, const FilterSql& where, std::vector<TopRow>& extensions,
                                  std::vector<TopRow>& departments) {
  const SqlDialect& dialect = DialectOf(db.engine());
  // No LIMIT here: a department's sum needs all its extensions, also those that miss the first
  // ten. The directory columns of `e` are needed, so it reads from FilteredCalls() and not from
  // the source the other queries are given.
  ReadQuery statement(db,
                      std::string("SELECT ") + dialect.extension + ", MAX(e.name), e.department, e.department IS NULL,"
                          " COUNT(*), COALESCE(SUM(c.duration_s), 0), COALESCE(SUM(c.cost_cents), 0), c.site FROM " +
                          FilteredCalls(db) + where.where + " GROUP BY 1, 3, 8",
                      where.parameters);
  std::map<std::pair<std::string, std::string>, TopRow> byExtension;
  std::map<std::pair<bool, std::string>, TopRow> byDepartment;
  while (statement.Next()) {
    const TopRow extension{statement.Text(7),  statement.Text(0), statement.Text(1), true,
                           statement.Int(4), statement.Int(5), statement.Int(6)};
    const bool listed = statement.Int(3) == 0;
    // Keyed by the flag as well as the name, so calls without a department stay apart from a
    // department whose name is empty.
    TopRow& department = byDepartment[{listed, statement.Text(2)}];
    department.key = statement.Text(2);
    department.known = listed;
    department.calls += extension.calls;
    department.seconds += extension.seconds;
    department.cents += extension.cents;
    // One extension can come in several rows when its directory entries differ in department; they
    // add up to one row per site and extension.
    TopRow& sum = byExtension[{extension.site, extension.key}];
    if (sum.key.empty()) sum = TopRow{extension.site, extension.key, extension.name, true, 0, 0, 0};
    sum.calls += extension.calls;
    sum.seconds += extension.seconds;
    sum.cents += extension.cents;
  }
  for (auto& [key, extension] : byExtension) extensions.push_back(std::move(extension));
  for (auto& [key, department] : byDepartment) departments.push_back(std::move(department));
  // Cut only after all rows are summed, since a later row could still lift an entry into the first
  // ten.
  KeepTop(extensions);
  KeepTop(departments);
  return statement.ok();
}

bool ReadDestinations(StoreReader& db, const std::string& calls, const FilterSql& where, std::vector<TopRow>& rows) {
  // Each destination is one group already, so the database can sort and cut to ten itself, in the
  // order KeepTop() uses: cost, calls, then name by bytes.
  ReadQuery statement(db,
                      std::string("SELECT c.destination, MAX(c.class), COUNT(*), COALESCE(SUM(c.duration_s), 0),"
                                  " COALESCE(SUM(c.cost_cents), 0), c.destination IS NULL FROM ") +
                          calls + where.where + " GROUP BY 1 ORDER BY 5 DESC, 3 DESC, c.destination" +
                          DialectOf(db.engine()).byteOrder + " LIMIT 10",
                      where.parameters);
  while (statement.Next()) {
    rows.push_back({"", statement.Text(0), statement.Text(1), statement.Int(5) == 0, statement.Int(2),
                    statement.Int(3), statement.Int(4)});
  }
  return statement.ok();
}

// The period's days are taken as UTC days of receipt here, whereas calls are bounded by their
// start.
bool ReadRejectedCount(StoreReader& db, const DashboardPeriod& period, const std::string& site, const Scope& scope,
                       int64_t& count) {
  RejectedFilter filter;
  filter.sinceReceived = period.from + "T00:00:00Z";
  filter.untilReceived = period.to + "T23:59:59Z";
  filter.site = site;
  filter.scope = scope;
  std::string error;
  return CountRejected(db, filter, count, error);
}

}  // namespace

bool LatestCallStart(StoreReader& db, std::string& start, const Scope& scope) {
  // calls_by_start answers it from its last entry.
  const char* last = db.engine() == Engine::kPostgres ? "to_char(MAX(c.call_start), 'YYYY-MM-DD HH24:MI:SS')"
                                                      : "MAX(c.call_start)";
  CallFilter filter;
  filter.scope = scope;
  const FilterSql where = WhereClause(filter, db.engine());
  ReadQuery latest(db, std::string("SELECT ") + last + " FROM " + CallsFor(db, filter) + where.where, where.parameters);
  start.clear();
  // MAX over no calls still returns one row, holding NULL, so the row alone doesn't prove there is
  // a call.
  if (latest.Next() && !latest.IsNull(0)) start = latest.Text(0);
  return latest.ok();
}

bool LoadDashboard(StoreReader& db, const DashboardPeriod& period, const std::string& site, DashboardData& data,
                   const Scope& scope) {
  CallFilter filter;
  filter.sinceStart = period.from + " 00:00:00";
  filter.untilStart = period.to + " 23:59:59";
  filter.site = site;
  filter.scope = scope;
  const FilterSql where = WhereClause(filter, db.engine());
  const std::string calls = CallsFor(db, filter);
  // Cleared first, because the readers add to what they find and a reused object would count
  // twice.
  data = DashboardData();
  data.currency = Currency(db);
  // Stops at the first failed read, leaving the later parts empty; on false the data is incomplete
  // and not to be shown.
  return ReadDaysAndHours(db, calls, where, data) &&
         ReadExtensionsAndDepartments(db, where, data.extensions, data.departments) &&
         ReadDestinations(db, calls, where, data.destinations) &&
         ReadRejectedCount(db, period, site, scope, data.rejected);
}

}  // namespace smdr::host::web
