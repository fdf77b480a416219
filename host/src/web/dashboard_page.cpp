// `/`: a period's totals, its calls per day and per hour, and who and where
// the money went. Every query reads the period through calls_by_start.
#include "web/pages.h"

#include <algorithm>
#include <functional>
#include <map>

#include "web/dashboard_period.h"
#include "web/page_layout.h"
#include "web/page_parameters.h"
#include "web/people_format.h"
#include "web/statement.h"
#include "web/svg_chart.h"

namespace smdr::host::web {

namespace {

struct Totals {
  int64_t calls = 0;
  int64_t seconds = 0;
  int64_t cents = 0;
  int64_t unrated = 0;
};

struct TopRow {
  std::string key;
  std::string name;
  bool known = true;  // false: NULL key (not in the directory, unrated)
  int64_t calls = 0;
  int64_t seconds = 0;
  int64_t cents = 0;
};

struct Range {
  std::string since;
  std::string until;
};

const char kPeriodWhere[] = " WHERE c.call_start BETWEEN ?1 AND ?2";

// Totals, calls and cost per day, calls per hour: one pass over the period.
bool ReadDaysAndHours(sqlite3* db, const Range& range, Totals& totals,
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

void PeriodBar(HtmlWriter& html, const DashboardPeriod& period) {
  static const char* const kNames[][2] = {{"today", "Today"},           {"this_week", "This week"},
                                          {"last_week", "Last week"},   {"this_month", "This month"},
                                          {"last_month", "Last month"}};
  html.Markup("<div class=\"period\">");
  for (const auto& [name, label] : kNames) {
    html.Markup("<a href=\"").Text(Link("/", {{"period", name}})).Markup("\"");
    if (period.name == name) html.Markup(" aria-current=\"page\"");
    html.Markup(">").Text(label).Markup("</a>");
  }
  html.Markup("<form class=\"filters\" method=\"get\" action=\"/\"><label>From<input type=\"date\" name=\"from\""
              " value=\"").Text(period.from).Markup("\" required></label><label>To<input type=\"date\" name=\"to\""
              " value=\"").Text(period.to).Markup("\" required></label><button type=\"submit\">Show</button></form>");
  html.Markup("<span class=\"shown\">").Text(Day(period.from)).Markup(" \xE2\x80\x93 ").Text(Day(period.to))
      .Markup("</span></div>\n");
}

void Tile(HtmlWriter& html, const char* id, const char* label, int64_t value, const std::string& shown) {
  html.Markup("<div><dt>").Text(label).Markup("</dt><dd id=\"").Text(id).Markup("\" data-value=\"").Number(value)
      .Markup("\">").Text(shown).Markup("</dd></div>");
}

void TopTable(HtmlWriter& html, const char* title, const char* id, const char* keyHeading,
              const std::vector<TopRow>& rows, bool costs, const std::string& currency, bool unknownIsUnrated,
              const std::function<void(const TopRow&)>& keyCell) {
  html.Markup("<section class=\"panel\"><h2>").Text(title).Markup("</h2>");
  if (rows.empty()) {
    html.Markup("<p class=\"muted\">No calls in this period.</p></section>");
    return;
  }
  html.Markup("<table id=\"").Text(id).Markup("\"><thead><tr><th>").Text(keyHeading)
      .Markup("</th><th class=\"num\">Calls</th><th class=\"num\">Duration</th>");
  if (costs) html.Markup("<th class=\"num\">Cost</th>");
  html.Markup("</tr></thead><tbody>");
  for (const TopRow& row : rows) {
    html.Markup("<tr><td class=\"key\">");
    keyCell(row);
    html.Markup("</td><td class=\"num\">").Text(Count(row.calls)).Markup("</td><td class=\"num\">")
        .Text(TotalDuration(row.seconds)).Markup("</td>");
    if (costs) {
      html.Markup("<td class=\"num\">");
      if (row.known || !unknownIsUnrated) {
        html.Text(Money(row.cents, currency));
      } else {
        html.Markup("\xE2\x80\x94");
      }
      html.Markup("</td>");
    }
    html.Markup("</tr>");
  }
  html.Markup("</tbody></table></section>");
}

}  // namespace

Response DashboardPage(const PageContext& context, const Parameters& parameters) {
  std::string error;
  DashboardPeriod period;
  if (!CheckNames(parameters, {"period", "from", "to"}, error) ||
      !ReadDashboardPeriod(parameters, Today(context.settings), period, error)) {
    return PlainAnswer(400, error);
  }
  sqlite3* db = context.db;
  const Range range{period.from + " 00:00:00", period.to + " 23:59:59"};
  const std::string currency = Currency(db);
  const bool byMonth = DayNumber(period.to) - DayNumber(period.from) > 92;

  Totals totals;
  std::vector<TopRow> departments, extensions, destinations;
  std::map<std::string, std::pair<int64_t, int64_t>> buckets;
  std::vector<int64_t> hours;
  int64_t rejected = 0;
  std::map<std::string, std::pair<int64_t, int64_t>> days;
  if (!ReadDaysAndHours(db, range, totals, days, hours) ||
      !ReadExtensionsAndDepartments(db, range, extensions, departments) ||
      !ReadDestinations(db, range, destinations) || !ReadRejectedCount(db, period, rejected)) {
    return DatabaseTrouble();
  }
  for (const auto& [day, values] : days) {
    auto& bucket = buckets[byMonth ? day.substr(0, 7) : day];
    bucket.first += values.first;
    bucket.second += values.second;
  }
  const bool costs = totals.calls > totals.unrated;

  std::string body;
  HtmlWriter html(body);
  BeginPage(html, "Dashboard", Section::kDashboard);
  PeriodBar(html, period);
  html.Markup("<dl class=\"totals\">");
  Tile(html, "total-calls", "Calls", totals.calls, Count(totals.calls));
  Tile(html, "total-duration", "Duration", totals.seconds, TotalDuration(totals.seconds));
  if (costs) Tile(html, "total-cost", "Cost", totals.cents, Money(totals.cents, currency));
  Tile(html, "total-unrated", "Unrated calls", totals.unrated, Count(totals.unrated));
  html.Markup("</dl>\n");

  // Every day (or month) of the period gets its bar, with or without calls.
  std::vector<Bar> callBars, costBars;
  int64_t topCalls = 0, topCents = 0;
  for (int64_t day = DayNumber(period.from); day <= DayNumber(period.to); ++day) {
    const std::string date = DateOfDayNumber(day);
    if (byMonth && date.substr(8) != "01" && day != DayNumber(period.from)) continue;
    const std::string key = byMonth ? date.substr(0, 7) : date;
    const auto found = buckets.find(key);
    const int64_t calls = found == buckets.end() ? 0 : found->second.first;
    const int64_t cents = found == buckets.end() ? 0 : found->second.second;
    topCalls = std::max(topCalls, calls);
    topCents = std::max(topCents, cents);
    const std::string label = byMonth ? key : date.substr(8);
    const std::string when = byMonth ? key : Day(date);
    callBars.push_back({label, calls, when + ": " + Count(calls) + " calls"});
    costBars.push_back({label, cents, when + ": " + Money(cents, currency)});
  }
  const size_t every = callBars.size() > 16 ? (callBars.size() + 15) / 16 : 1;
  html.Markup("<div class=\"charts\"><section class=\"panel\"><h2>").Text(byMonth ? "Calls per month" : "Calls per day")
      .Markup("</h2>");
  BarChart(html, callBars, {byMonth ? "Calls per month" : "Calls per day", Count(topCalls), every, std::nullopt});
  html.Markup("</section>\n");
  if (costs) {
    html.Markup("<section class=\"panel\"><h2>").Text(byMonth ? "Cost per month" : "Cost per day").Markup("</h2>");
    BarChart(html, costBars, {byMonth ? "Cost per month" : "Cost per day", Money(topCents, currency), every,
                              std::nullopt});
    html.Markup("</section>");
  }
  html.Markup("</div>\n");

  const Parameters periodFilter = {{"since", period.from}, {"until", period.to}};
  html.Markup("<div class=\"grid\">");
  TopTable(html, "Top departments", "top-departments", "Department", departments, costs, currency, false,
           [&html, &periodFilter](const TopRow& row) {
             if (!row.known) {
               html.Markup("<span class=\"muted\">not in the directory</span>");
               return;
             }
             Parameters link = periodFilter;
             link.emplace_back("department", row.key);
             html.Markup("<a href=\"").Text(Link("/calls", link)).Markup("\">").Text(row.key).Markup("</a>");
           });
  TopTable(html, "Top extensions", "top-extensions", "Extension", extensions, costs, currency, false,
           [&html, &periodFilter](const TopRow& row) {
             std::string path = "/extensions/";
             AppendPercentEncoded(path, row.key);
             html.Markup("<a href=\"").Text(Link(path, periodFilter)).Markup("\">").PbxText(row.key).Markup("</a>");
             if (!row.name.empty()) html.Markup(" <span class=\"muted\">").Text(row.name).Markup("</span>");
           });
  TopTable(html, "Top destinations", "top-destinations", "Destination", destinations, costs, currency, true,
           [&html](const TopRow& row) {
             if (!row.known) {
               html.Markup("<span class=\"muted\">unrated</span>");
               return;
             }
             html.Text(row.key);
             if (!row.name.empty()) html.Markup(" <span class=\"muted\">").Text(row.name).Markup("</span>");
           });

  size_t busiest = 0;
  for (size_t hour = 0; hour < hours.size(); ++hour) {
    if (hours[hour] > hours[busiest]) busiest = hour;
  }
  std::vector<Bar> hourBars;
  for (size_t hour = 0; hour < hours.size(); ++hour) {
    const std::string from = (hour < 10 ? "0" : "") + std::to_string(hour);
    hourBars.push_back({from, hours[hour], from + ":00: " + Count(hours[hour]) + " calls"});
  }
  html.Markup("<section class=\"panel\"><h2>Calls per hour of the day</h2>");
  BarChart(html, hourBars, {"Calls per hour of the day", Count(hours[busiest]), 3,
                            totals.calls > 0 ? std::optional<size_t>(busiest) : std::nullopt});
  if (totals.calls > 0) {
    html.Markup("<p id=\"busy-hour\">Busiest hour: ").Text(hourBars[busiest].label).Markup(":00 with ")
        .Text(Count(hours[busiest])).Markup(" calls.</p>");
  }
  html.Markup("</section></div>\n");

  html.Markup("<section class=\"panel\"><h2>Rejected lines</h2><p>");
  if (rejected == 0) {
    html.Markup("No line was rejected in this period.");
  } else {
    html.Markup("<a class=\"warn\" id=\"rejected-link\" href=\"").Text(Link("/rejected", periodFilter))
        .Markup("\">").Text(Count(rejected)).Text(rejected == 1 ? " line" : " lines")
        .Markup("</a> received in this period could not be read as calls.");
  }
  html.Markup("</p></section>\n");
  EndPage(html);
  return HtmlAnswer(std::move(body));
}

}  // namespace smdr::host::web
