// `/extensions/<ext>`: one extension's calls, its totals per destination
// class and per day. Read through calls_by_extension.
#include "web/pages.h"

#include <algorithm>

#include "store/text_escape.h"
#include "web/call_listing.h"
#include "web/call_table.h"
#include "query/call_filter.h"
#include "web/page_layout.h"
#include "web/page_parameters.h"
#include "web/people_format.h"
#include "query/sql_dialect.h"
#include "web/svg_chart.h"

namespace smdr::host::web {

static constexpr int kDaysShown = 62;

namespace {

struct Group {
  std::string key;
  int64_t calls = 0;
  int64_t seconds = 0;
  int64_t cents = 0;
  int64_t rated = 0;
};

bool ReadGroups(StoreReader& db, const std::string& key, const FilterSql& where, const char* order, int limit,
                std::vector<Group>& groups) {
  ReadQuery statement(db, "SELECT " + key +
                              ", COUNT(*), SUM(c.duration_s), COALESCE(SUM(c.cost_cents), 0), COUNT(c.cost_cents)"
                              " FROM " + FilteredCalls(db) + where.where + " GROUP BY 1 ORDER BY " + order +
                              " LIMIT " + std::to_string(limit),
                      where.parameters);
  while (statement.Next()) {
    groups.push_back({statement.Text(0), statement.Int(1), statement.Int(2), statement.Int(3), statement.Int(4)});
  }
  return statement.ok();
}

}  // namespace

Response ExtensionPage(const PageContext& context, const std::string& extension, const Parameters& parameters) {
  std::string error;
  CallFilter filter;
  Listing listing;
  if (extension.empty() || extension.size() > 100) return PlainAnswer(404, "no such extension");
  if (!CheckNames(parameters, {"since", "until", SMDR_WEB_LISTING_NAMES}, error) ||
      !ReadCallFilter(parameters, filter, error) || !ReadListing(parameters, listing, error)) {
    return PlainAnswer(400, error);
  }
  filter.extension = extension;
  StoreReader& db = context.db;
  const FilterSql where = WhereClause(filter, db.engine());

  std::string name, department;
  bool listed = false;
  {
    // The central store holds a directory a site: the first site's entry.
    // Its texts are UTF-8: other bytes name no entry there.
    const bool central = db.engine() == Engine::kPostgres;
    ReadQuery entry(db, "SELECT e.name, e.department FROM " + db.Table("extensions") + " e WHERE e.extension = ?" +
                            (central ? " ORDER BY e.site LIMIT 1" : ""),
                    {central && !IsUtf8(extension) ? std::string() : extension});
    if (entry.Next()) {
      listed = true;
      name = entry.Text(0);
      department = entry.Text(1);
    }
    if (!entry.ok()) return DatabaseTrouble();
  }
  std::vector<Group> classes, days;
  CallPage page;
  if (!ReadGroups(db, "c.class", where, "4 DESC, 2 DESC", 16, classes) ||
      !ReadGroups(db, DialectOf(db.engine()).callDate, where, "1 DESC", kDaysShown, days) ||
      !FetchCallPage(db, where, listing, page, error)) {
    return DatabaseTrouble();
  }
  if (!listed && days.empty() && listing.after.empty() && listing.before.empty()) {
    CallFilter ofExtension;
    ofExtension.extension = extension;
    const FilterSql sameExtension = WhereClause(ofExtension, db.engine());
    ReadQuery any(db, "SELECT 1 FROM " + db.Table("calls") + " c" + sameExtension.where + " LIMIT 1",
                  sameExtension.parameters);
    if (!any.Next()) return any.ok() ? PlainAnswer(404, "no such extension") : DatabaseTrouble();
  }
  const std::string currency = Currency(db);
  Group total;
  for (const Group& group : classes) {
    total.calls += group.calls;
    total.seconds += group.seconds;
    total.cents += group.cents;
    total.rated += group.rated;
  }
  const bool costs = total.rated > 0;

  std::string title = "Extension ";
  AppendCp1250AsUtf8(title, extension);
  std::string body;
  HtmlWriter html(body);
  BeginPage(html, title, Section::kNone);
  html.Markup("<p class=\"muted\">");
  if (listed) {
    html.Text(name.empty() ? "(no name)" : name).Markup(", ").Text(department.empty() ? "no department" : department);
  } else {
    html.Markup("Not in the directory.");
  }
  html.Markup(" \xC2\xB7 <a href=\"").Text(Link("/calls", {{"extension", extension}, {"since", Value(parameters, "since")},
                                                  {"until", Value(parameters, "until")}}))
      .Markup("\">In the call list</a></p>\n<dl class=\"totals\"><div><dt>Calls</dt><dd id=\"total-calls\""
              " data-value=\"").Number(total.calls).Markup("\">").Text(Count(total.calls))
      .Markup("</dd></div><div><dt>Duration</dt><dd>").Text(TotalDuration(total.seconds)).Markup("</dd></div>");
  if (costs) html.Markup("<div><dt>Cost</dt><dd>").Text(Money(total.cents, currency)).Markup("</dd></div>");
  html.Markup("</dl>\n<div class=\"grid\"><section class=\"panel\"><h2>Per destination class</h2>"
              "<table id=\"per-class\"><thead><tr><th>Class</th><th class=\"num\">Calls</th>"
              "<th class=\"num\">Duration</th>");
  if (costs) html.Markup("<th class=\"num\">Cost</th>");
  html.Markup("</tr></thead><tbody>");
  for (const Group& group : classes) {
    html.Markup("<tr><td>").Text(group.key.empty() ? "unrated" : group.key).Markup("</td><td class=\"num\">")
        .Text(Count(group.calls)).Markup("</td><td class=\"num\">").Text(TotalDuration(group.seconds))
        .Markup("</td>");
    if (costs) {
      html.Markup("<td class=\"num\">");
      if (group.rated > 0) {
        html.Text(Money(group.cents, currency));
      } else {
        html.Markup("\xE2\x80\x94");
      }
      html.Markup("</td>");
    }
    html.Markup("</tr>");
  }
  html.Markup("</tbody></table></section>\n<section class=\"panel\"><h2>Per day</h2>");
  std::reverse(days.begin(), days.end());
  std::vector<Bar> bars;
  int64_t top = 0;
  for (const Group& day : days) {
    top = std::max(top, day.calls);
    // Month and day suffice while every day shown lies in one year.
    const bool oneYear = days.front().key.substr(0, 4) == days.back().key.substr(0, 4);
    bars.push_back({day.key.size() == 10 && oneYear ? day.key.substr(5) : day.key, day.calls,
                    Day(day.key) + ": " + Count(day.calls) + " calls, " + TotalDuration(day.seconds) +
                        (costs ? ", " + Money(day.cents, currency) : std::string())});
  }
  if (bars.empty()) {
    html.Markup("<p class=\"muted\">No calls.</p>");
  } else {
    const size_t labels = bars.front().label.size() > 5 ? 6 : 12;
    BarChart(html, bars, {"Calls per day", Count(top), bars.size() > labels ? (bars.size() + labels - 1) / labels : 1,
                          std::nullopt});
    html.Markup("<p class=\"muted\">The last ").Number(static_cast<int64_t>(days.size()))
        .Markup(" days with calls.</p>");
  }
  html.Markup("</section></div>\n<h2>Calls</h2>");
  std::string path = "/extensions/";
  AppendPercentEncoded(path, extension);
  const Parameters periodLinks = {{"since", Value(parameters, "since")}, {"until", Value(parameters, "until")}};
  Pager(html, path.c_str(), page, listing, periodLinks);
  CallTable(html, path.c_str(), page, listing, periodLinks, currency);
  EndPage(html);
  return HtmlAnswer(std::move(body));
}

}  // namespace smdr::host::web
