// `/`: a period's totals, its calls per day and per hour, and who and where
// the money went, as LoadDashboard read them.
#include "web/pages.h"

#include <algorithm>
#include <functional>
#include <map>

#include "dates/iso_date.h"
#include "query/filter_values.h"
#include "web/dashboard_data.h"
#include "web/dashboard_period.h"
#include "web/page_layout.h"
#include "web/page_parameters.h"
#include "web/people_format.h"
#include "web/svg_chart.h"

namespace smdr::host::web {

namespace {

// Writes the links to the five named periods and a from/to form, each carrying the chosen site
// along. A period named "custom" matches none of the names, so no link is then marked as the
// current page, while the form still shows its two dates.
void PeriodBar(HtmlWriter& html, const DashboardPeriod& period, const std::string& site) {
  static const char* const kNames[][2] = {{"today", "Today"},           {"this_week", "This week"},
                                          {"last_week", "Last week"},   {"this_month", "This month"},
                                          {"last_month", "Last month"}};
  html.Markup("<div class=\"period\">");
  for (const auto& [name, label] : kNames) {
    html.Markup("<a href=\"").Text(Link("/", {{"period", name}, {"site", site}})).Markup("\"");
    if (period.name == name) html.Markup(" aria-current=\"page\"");
    html.Markup(">").Text(label).Markup("</a>");
  }
  html.Markup("<form class=\"filters\" method=\"get\" action=\"/\">");
  // A form sent by GET replaces the query of its action, so the site has to travel as a hidden
  // field; without it, choosing dates would fall back to all sites.
  if (!site.empty()) html.Markup("<input type=\"hidden\" name=\"site\" value=\"").Text(site).Markup("\">");
  html.Markup("<label>From<input type=\"date\" name=\"from\" value=\"").Text(period.from).Markup("\" required></label><label>To<input type=\"date\" name=\"to\""
              " value=\"").Text(period.to).Markup("\" required></label><button type=\"submit\">Show</button></form>");
  html.Markup("<span class=\"shown\">").Text(Day(period.from)).Markup(" \xE2\x80\x93 ").Text(Day(period.to))
      .Markup("</span></div>\n");
}

// The raw number (seconds for a duration, cents for a cost) goes into data-value and the formatted
// text into the cell, so both must be given for the same figure.
void Tile(HtmlWriter& html, const char* id, const char* label, int64_t value, const std::string& shown) {
  html.Markup("<div><dt>").Text(label).Markup("</dt><dd id=\"").Text(id).Markup("\" data-value=\"").Number(value)
      .Markup("\">").Text(shown).Markup("</dd></div>");
}

// Writes one ranking table, leaving the first cell of each row to keyCell. That callback runs
// while the td is open and has to write to the same HtmlWriter, or its text lands outside the
// cell. With `costs` false the Cost column is missing from the heading and from the rows alike,
// which keeps the two aligned.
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
      // With unknownIsUnrated set, a row without a known key stands for unrated calls and gets a
      // dash instead of an amount of zero. Where it is not set, as for departments, an unknown key
      // only means that the directory lacks it, and its cost is shown like the others.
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

// Checks the request, loads all figures and only then starts to write HTML, so a refusal or a
// database failure can still be answered with its own status. One DashboardData feeds the tiles,
// charts and tables, which therefore agree on period, site and scope.
Response DashboardPage(const PageContext& context, const Parameters& parameters) {
  std::string error;
  DashboardPeriod period;
  // The checks stop at the first that fails, and its text in `error` becomes the body of the 400
  // answer.
  if (!CheckNames(parameters, {"period", "from", "to", "site"}, error) ||
      !ReadDashboardPeriod(parameters, Today(context.settings), period, error)) {
    return PlainAnswer(400, error);
  }
  const std::string site = Value(parameters, "site");
  if (!site.empty() && !IsFilterText(site)) {
    return PlainAnswer(400, "site takes up to " + std::to_string(kMaxFilterText) + " bytes without control characters");
  }
  const Scope& scope = context.viewer.scope;
  // A site beyond the viewer's scope is answered as one that does not exist, before anything is
  // read for it.
  if (!site.empty() && !scope.AllowsSite(site)) return PlainAnswer(404, "no such site");
  DashboardData data;
  if (!LoadDashboard(context.db, period, site, data, scope)) return DatabaseTrouble();
  // This month is empty after a backfill or an import of old logs: the
  // month of the latest call says more than a page of zeros.
  std::string latest;
  // Only a period the dashboard chose itself may be swapped for another; one that was asked for
  // stays, even with no calls. `latest` stays empty unless this branch finds a call, and the note
  // further down relies on that.
  if (data.totals.calls == 0 && ChoosesOwnPeriod(parameters)) {
    if (!LatestCallStart(context.db, latest, scope)) return DatabaseTrouble();
    if (!latest.empty()) {
      // The first ten characters are the date: a latest call on 2024-03-15 gives the period
      // 2024-03-01 to 2024-03-31, for which everything is loaded again.
      period = MonthOf(latest.substr(0, 10));
      if (!LoadDashboard(context.db, period, site, data, scope)) return DatabaseTrouble();
    }
  }
  const std::string& currency = data.currency;
  const DashboardTotals& totals = data.totals;
  const std::vector<int64_t>& hours = data.hours;
  const int64_t rejected = data.rejected;
  // The difference leaves out one end day, so up to 93 days are drawn as days. In a common year, 1
  // January to 3 April is 92 apart and still daily; 4 April makes it 93 and turns the bars into
  // months.
  const bool byMonth = DayNumber(period.to) - DayNumber(period.from) > 92;
  std::map<std::string, std::pair<int64_t, int64_t>> buckets;
  for (const auto& [day, values] : data.days) {
    // The key is the date itself or its year and month, such as 2024-03, and must be built the
    // same way as in the bar loop below, or the bars find nothing. A new bucket starts as a pair
    // of zeros: calls first, cents second.
    auto& bucket = buckets[byMonth ? day.substr(0, 7) : day];
    bucket.first += values.first;
    bucket.second += values.second;
  }
  // True as soon as one call has a rate. With every call unrated, or no call at all, the cost
  // tile, cost chart and cost columns are left out rather than filled with zeros.
  const bool costs = totals.calls > totals.unrated;

  std::string body;
  HtmlWriter html(body);
  BeginPage(html, "Dashboard", Section::kDashboard, context.viewer);
  PeriodBar(html, period, site);
  if (!site.empty()) {
    // The link out of the site names the two dates instead of the period's name, so it keeps the
    // days on view even where the month of the latest call was put in.
    html.Markup("<p class=\"note\" id=\"site-note\">The calls of the site ").Text(site).Markup(" only. <a href=\"")
        .Text(Link("/", {{"from", period.from}, {"to", period.to}})).Markup("\">Every site</a></p>\n");
  }
  if (!latest.empty()) {
    html.Markup("<p class=\"note\" id=\"period-note\">No call this month: this is the month of the latest call (")
        .Text(Moment(latest)).Markup(").</p>\n");
  }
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
    // By month, only the first of each month gets through, and the period's first day, so that a
    // month begun midway has its bar too. From 2024-01-15 to 2024-06-10 the bars come from 15
    // January and the firsts of February to June: six in all.
    if (byMonth && date.substr(8) != "01" && day != DayNumber(period.from)) continue;
    const std::string key = byMonth ? date.substr(0, 7) : date;
    // Looked up with find, as a day or month without calls has no bucket and counts as zero.
    const auto found = buckets.find(key);
    const int64_t calls = found == buckets.end() ? 0 : found->second.first;
    const int64_t cents = found == buckets.end() ? 0 : found->second.second;
    topCalls = std::max(topCalls, calls);
    topCents = std::max(topCents, cents);
    // The label is kept to the day of the month, while `when` carries the full date for the bar's
    // longer text.
    const std::string label = byMonth ? key : date.substr(8);
    const std::string when = byMonth ? key : Day(date);
    callBars.push_back({label, calls, when + ": " + Count(calls) + " calls"});
    costBars.push_back({label, cents, when + ": " + Money(cents, currency)});
  }
  // Rounds up so that no more than 16 labels are called for: 31 bars give 46 / 16 = 2, and 93 bars
  // give 108 / 16 = 6. Up to 16 bars keep a step of 1.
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

  // Over several sites an extension is a site's, and each site's share shows.
  const bool manySites = data.sites.size() > 1;
  // The linked pages call the ends of a period since and until, while the dashboard itself takes
  // from and to; links back to `/` therefore cannot use this list.
  const Parameters periodFilter = {{"since", period.from}, {"until", period.to}, {"site", site}};
  html.Markup("<div class=\"grid\">");
  if (manySites) {
    TopTable(html, "Calls per site", "per-site", "Site", data.sites, costs, currency, false,
             [&html, &period](const TopRow& row) {
               html.Markup("<a href=\"").Text(Link("/", {{"from", period.from}, {"to", period.to}, {"site", row.key}}))
                   .Markup("\">").Text(row.key).Markup("</a>");
             });
  }
  TopTable(html, "Top departments", "top-departments", "Department", data.departments, costs, currency, false,
           [&html, &periodFilter](const TopRow& row) {
             // Without a department there is nothing to filter the call list by, so this row gets
             // plain text and no link.
             if (!row.known) {
               html.Markup("<span class=\"muted\">not in the directory</span>");
               return;
             }
             // Works on a copy, because periodFilter is shared by all rows and used again for the
             // link to the rejected lines.
             Parameters link = periodFilter;
             link.emplace_back("department", row.key);
             html.Markup("<a href=\"").Text(Link("/calls", link)).Markup("\">").Text(row.key).Markup("</a>");
           });
  TopTable(html, "Top extensions", "top-extensions", "Extension", data.extensions, costs, currency, false,
           [&html, &period, manySites, &site](const TopRow& row) {
             std::string path = "/extensions/";
             AppendPercentEncoded(path, row.key);
             // The row's site goes along when several sites are shown or one was asked for. Over
             // several sites, the extension page would otherwise have to ask which site's
             // extension is meant.
             const Parameters link = {{"site", manySites || !site.empty() ? row.site : ""}, {"since", period.from},
                                      {"until", period.to}};
             html.Markup("<a href=\"").Text(Link(path, link)).Markup("\">").PbxText(row.key).Markup("</a>");
             if (!row.name.empty()) html.Markup(" <span class=\"muted\">").Text(row.name).Markup("</span>");
             if (manySites) html.Markup(" <span class=\"site\">").Text(row.site).Markup("</span>");
           });
  // The only table that passes true for unknownIsUnrated: its unknown row is the unrated calls,
  // shown with a dash for the cost.
  TopTable(html, "Top destinations", "top-destinations", "Destination", data.destinations, costs, currency, true,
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
    // The strict comparison gives a tie to the earlier hour: with 5 calls at 9 and at 14, 9 stays.
    // With no calls it remains 0, so later uses as the busiest hour first ask whether there are
    // calls.
    if (hours[hour] > hours[busiest]) busiest = hour;
  }
  std::vector<Bar> hourBars;
  for (size_t hour = 0; hour < hours.size(); ++hour) {
    // Pads to two digits, so 9 becomes 09 and its longer text starts with 09:00.
    const std::string from = (hour < 10 ? "0" : "") + std::to_string(hour);
    hourBars.push_back({from, hours[hour], from + ":00: " + Count(hours[hour]) + " calls"});
  }
  html.Markup("<section class=\"panel\"><h2>Calls per hour of the day</h2>");
  // The busiest hour is handed over only when there are calls; otherwise midnight would be singled
  // out in an empty chart.
  BarChart(html, hourBars, {"Calls per hour of the day", Count(hours[busiest]), 3,
                            totals.calls > 0 ? std::optional<size_t>(busiest) : std::nullopt});
  if (totals.calls > 0) {
    html.Markup("<p id=\"busy-hour\">Busiest hour: ").Text(hourBars[busiest].label).Markup(":00 with ")
        .Text(Count(hours[busiest])).Markup(" calls.</p>");
  }
  html.Markup("</section></div>\n");

  html.Markup("<section class=\"panel\"><h2>Rejected lines</h2><p>");
  // Asked before the count is looked at, so a viewer without this right does not even learn
  // whether there were any.
  if (!scope.SeesRejectedLines()) {
    html.Markup("Rejected lines are not shown to you.");
  } else if (rejected == 0) {
    html.Markup("No line was rejected in this period.");
  } else {
    html.Markup("<a class=\"warn\" id=\"rejected-link\" href=\"").Text(Link("/rejected", periodFilter))
        .Markup("\">").Text(Count(rejected)).Text(rejected == 1 ? " line" : " lines")
        .Markup("</a> received in this period could not be read as calls.");
  }
  html.Markup("</p></section>\n");
  EndPage(html);
  // Reached only when the page was built; the refusals and database failures above return without
  // it.
  context.Shown(totals.calls);
  return HtmlAnswer(std::move(body));
}

}  // namespace smdr::host::web
