// `/extensions/<ext>`: one extension's calls, its totals per destination
// class and per day. Read through calls_by_extension. In a store of several
// sites an extension is a site's (`?site=`); asked without one where the
// number has calls at several sites, the page names them to choose from.
#include "web/pages.h"

#include <algorithm>
#include <optional>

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

// Counts days that have calls, not calendar days, so the chart may reach back much further than
// two months.
static constexpr int kDaysShown = 62;

namespace {

// One row of a grouped query. `rated` counts the calls that have a cost, which tells a group that
// cost nothing from one whose cost is unknown; `cents` is 0 for both.
struct Group {
  std::string key;
  int64_t calls = 0;
  int64_t seconds = 0;
  int64_t cents = 0;
  int64_t rated = 0;
};

// `key` and `order` become part of the SQL text, so they must be fixed expressions of this
// program; whatever comes from the request goes through the bound parameters. Rows are appended to
// `groups`, and false means that the reading failed, possibly after some rows.
bool ReadGroups(StoreReader& db, const std::string& key, const FilterSql& where, const char* order, int limit,
                std::vector<Group>& groups) {
  // A sum over nothing but NULL costs is NULL, hence the COALESCE; COUNT(c.cost_cents) skips NULLs
  // and so counts the rated calls. The column order is used twice more: by the numbers in `order`
  // and by the reads below.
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

// A site where the extension has calls. Name and department stay unset where the directory has no
// entry, which SiteChoice shows differently from an empty text.
struct SiteOfExtension {
  std::string site;
  std::optional<std::string> name;
  std::optional<std::string> department;
  int64_t calls = 0;
};

// The sites with calls of the extension, each with its directory entry.
bool ReadSites(StoreReader& db, const std::string& extension, const Scope& scope, std::vector<SiteOfExtension>& sites) {
  // Only the extension and the viewer's scope are set. The period is left out on purpose of the
  // question asked: which sites have this number at all, not which had calls in the days shown.
  CallFilter ofExtension;
  ofExtension.extension = extension;
  ofExtension.scope = scope;
  const FilterSql where = WhereClause(ofExtension, db.engine());
  // Grouping by site requires an aggregate around the directory columns; MAX passes over NULLs and
  // yields the name found, or NULL where there is none.
  ReadQuery statement(db, "SELECT c.site, MAX(e.name), MAX(e.department), COUNT(*) FROM " + FilteredCalls(db) +
                              where.where + " GROUP BY c.site ORDER BY c.site" + DialectOf(db.engine()).byteOrder +
                              " LIMIT 100",
                      where.parameters);
  while (statement.Next()) {
    sites.push_back({statement.Text(0), statement.OptionalText(1), statement.OptionalText(2), statement.Int(3)});
  }
  return statement.ok();
}

// Lists the sites instead of mixing calls of different telephones under one number. Each link
// leads back to the same extension with its site filled in and the since and until of the request
// kept, so the choice does not lose the period.
Response SiteChoice(const std::string& extension, const std::vector<SiteOfExtension>& sites,
                    const Parameters& parameters, const Viewer& viewer) {
  std::string title = "Extension ";
  AppendCp1250AsUtf8(title, extension);
  std::string body;
  HtmlWriter html(body);
  BeginPage(html, title, Section::kNone, viewer);
  html.Markup("<p class=\"note\" id=\"site-choice\">This extension number has calls at several sites; each"
              " site&#39;s is another telephone. Choose the site:</p>\n<div class=\"table-wrap\">"
              "<table id=\"sites\" class=\"cards\"><thead><tr><th>Site</th><th class=\"plain\">Name</th>"
              "<th class=\"plain\">Department</th><th class=\"num plain\">Calls</th></tr></thead><tbody>");
  for (const SiteOfExtension& site : sites) {
    Parameters link = {{"site", site.site}, {"since", Value(parameters, "since")}, {"until", Value(parameters, "until")}};
    std::string path = "/extensions/";
    AppendPercentEncoded(path, extension);
    html.Markup("<tr><td class=\"text\" data-label=\"Site\"><a href=\"").Text(Link(path, link)).Markup("\">")
        .Text(site.site).Markup("</a></td><td class=\"text\" data-label=\"Name\">")
        .Text(site.name.value_or("not in the directory")).Markup("</td><td class=\"text\" data-label=\"Department\">")
        .Text(site.department.value_or("")).Markup("</td><td class=\"num\" data-label=\"Calls\">")
        .Text(Count(site.calls)).Markup("</td></tr>");
  }
  html.Markup("</tbody></table></div>\n");
  EndPage(html);
  return HtmlAnswer(std::move(body));
}

}  // namespace

// Settles first what may be seen and which site is meant, then reads the directory entry, the
// groups and one page of calls, and writes HTML last. That order lets every refusal or database
// failure be a plain answer instead of a half-written page.
Response ExtensionPage(const PageContext& context, const std::string& extension, const Parameters& parameters) {
  std::string error;
  CallFilter filter;
  Listing listing;
  if (extension.empty() || extension.size() > 100) return PlainAnswer(404, "no such extension");
  if (!CheckNames(parameters, {"since", "until", "site", SMDR_WEB_LISTING_NAMES}, error) ||
      !ReadCallFilter(parameters, filter, error) || !ReadListing(parameters, listing, error)) {
    return PlainAnswer(400, error);
  }
  // Set after the parameters are read, so the extension comes from the path and the scope from the
  // viewer. Both must be in place before BeyondScope and before any WHERE clause is built, or the
  // queries would reach past the viewer's scope.
  filter.extension = extension;
  filter.scope = context.viewer.scope;
  if (std::optional<Response> refused = BeyondScope(filter.scope, filter)) return *refused;
  const bool wholeNumbers = filter.scope.maskDigits == 0;
  // Sorted by number, the order of the rows would give away something about the digits that are
  // hidden.
  if (!wholeNumbers && listing.sort == SortKey::kNumber) {
    return PlainAnswer(400, "sort=number is not for a role that sees numbers with digits hidden");
  }
  StoreReader& db = context.db;
  const bool central = db.engine() == Engine::kPostgres;
  // The site whose directory names the extension: the one asked for, or the
  // only one with its calls.
  std::string site = filter.site;
  if (site.empty()) {
    std::vector<SiteOfExtension> sites;
    if (!ReadSites(db, extension, filter.scope, sites)) return DatabaseTrouble();
    if (sites.size() > 1) return SiteChoice(extension, sites, parameters, context.viewer);
    // Only the local `site` is filled in; filter.site stays empty, and later tests of it still
    // tell whether a site was asked for. With no calls at all, both stay empty.
    if (sites.size() == 1) site = sites.front().site;
    // Of a scope of sites, an extension with no call there is none of the viewer's.
    if (site.empty() && !filter.scope.sites.empty()) return PlainAnswer(404, "no such extension");
  }
  // One clause serves both groupings and the call page, so the totals, the chart and the list
  // speak of the same calls.
  const FilterSql where = WhereClause(filter, db.engine());

  std::string name, department;
  bool listed = false;
  {
    // The central store holds a directory a site; its texts are UTF-8:
    // other bytes name no entry there. A site's own database has one.
    std::string sql = "SELECT e.name, e.department FROM " + db.Table("extensions") + " e WHERE e.extension = ?";
    std::vector<SqlValue> values = {central && !IsUtf8(extension) ? std::string() : extension};
    // Each further `?` needs its value appended in the same order: extension first, then site.
    // With no site to go by, the central store may hold the number in several directories, and the
    // first by site is taken.
    if (central && !site.empty()) {
      sql += " AND e.site = ?";
      values.emplace_back(site);
    } else if (central) {
      sql += " ORDER BY e.site LIMIT 1";
    }
    ReadQuery entry(db, sql, values);
    // An entry of a department beyond the viewer's scope names nothing to them.
    if (entry.Next() && filter.scope.AllowsDepartment(entry.View(1))) {
      listed = true;
      name = entry.Text(0);
      department = entry.Text(1);
    }
    // Reads the statement to its end, so that ok() below judges the whole query and not just its
    // first row.
    while (entry.Next()) {
    }
    if (!entry.ok()) return DatabaseTrouble();
  }
  std::vector<Group> classes, days;
  CallPage page;
  // The orders are column numbers: classes come by cost and then by calls, days from the newest
  // back, so that the limit cuts off the oldest. A failure in one read skips those after it.
  if (!ReadGroups(db, "c.class", where, "4 DESC, 2 DESC", 16, classes) ||
      !ReadGroups(db, DialectOf(db.engine()).callDate, where, "1 DESC", kDaysShown, days) ||
      !FetchCallPage(db, where, listing, page, error)) {
    return DatabaseTrouble();
  }
  // A site's own database names its extensions for every site in it: there
  // an entry does not say that the site asked for has the extension.
  const bool namedAtSite = listed && (central || (filter.site.empty() && filter.scope.sites.empty()));
  if (!namedAtSite && days.empty() && listing.after.empty() && listing.before.empty()) {
    // Asks again without the period. An extension with calls outside the days shown gets its page,
    // with nothing in it; only one without any call in the scope, and without an entry that
    // counts, is answered with 404.
    CallFilter ofExtension;
    ofExtension.extension = extension;
    ofExtension.site = filter.site;
    ofExtension.scope = filter.scope;
    const FilterSql sameExtension = WhereClause(ofExtension, db.engine());
    ReadQuery any(db, "SELECT 1 FROM " + CallsFor(db, ofExtension) + sameExtension.where + " LIMIT 1",
                  sameExtension.parameters);
    // No row can mean no call or a failed read, and ok() tells the two apart.
    if (!any.Next()) return any.ok() ? PlainAnswer(404, "no such extension") : DatabaseTrouble();
  }
  const std::string currency = Currency(db);
  // The totals are added up from the class groups, which saves another query over the calls.
  Group total;
  for (const Group& group : classes) {
    total.calls += group.calls;
    total.seconds += group.seconds;
    total.cents += group.cents;
    total.rated += group.rated;
  }
  // One rated call is enough, even at a cost of 0, since `rated` counts costs that are present and
  // not their size.
  const bool costs = total.rated > 0;

  std::string title = "Extension ";
  AppendCp1250AsUtf8(title, extension);
  if (!filter.site.empty()) title += " at " + filter.site;
  std::string body;
  HtmlWriter html(body);
  BeginPage(html, title, Section::kNone, context.viewer);
  html.Markup("<p class=\"muted\">");
  if (listed) {
    html.Text(name.empty() ? "(no name)" : name).Markup(", ").Text(department.empty() ? "no department" : department);
  } else {
    html.Markup("Not in the directory.");
  }
  html.Markup(" \xC2\xB7 <a href=\"").Text(Link("/calls", {{"extension", extension}, {"site", filter.site},
                                                  {"since", Value(parameters, "since")},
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
    // Calls without a class come back with an empty key and are shown as unrated.
    html.Markup("<tr><td>").Text(group.key.empty() ? "unrated" : group.key).Markup("</td><td class=\"num\">")
        .Text(Count(group.calls)).Markup("</td><td class=\"num\">").Text(TotalDuration(group.seconds))
        .Markup("</td>");
    if (costs) {
      html.Markup("<td class=\"num\">");
      // A dash says that no call of the class has a rate; a rated class that cost nothing shows
      // its zero amount.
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
  // The query gave the newest day first, and the chart runs from the oldest. The note on the last
  // days below still holds, as only the order changes.
  std::reverse(days.begin(), days.end());
  std::vector<Bar> bars;
  int64_t top = 0;
  for (const Group& day : days) {
    top = std::max(top, day.calls);
    // Month and day suffice while every day shown lies in one year.
    const bool oneYear = days.front().key.substr(0, 4) == days.back().key.substr(0, 4);
    // Within one year 2024-03-05 is cut to 03-05; across a change of year the whole date stays.
    // The length test leaves alone a key that is not a full date.
    bars.push_back({day.key.size() == 10 && oneYear ? day.key.substr(5) : day.key, day.calls,
                    Day(day.key) + ": " + Count(day.calls) + " calls, " + TotalDuration(day.seconds) +
                        (costs ? ", " + Money(day.cents, currency) : std::string())});
  }
  if (bars.empty()) {
    html.Markup("<p class=\"muted\">No calls.</p>");
  } else {
    // Short labels (up to 5 characters) leave room for 12, whole dates for 6. The step is rounded
    // up: 62 bars give 73 / 12 = 6 with short labels and 67 / 6 = 11 with whole dates.
    const size_t labels = bars.front().label.size() > 5 ? 6 : 12;
    BarChart(html, bars, {"Calls per day", Count(top), bars.size() > labels ? (bars.size() + labels - 1) / labels : 1,
                          std::nullopt});
    html.Markup("<p class=\"muted\">The last ").Number(static_cast<int64_t>(days.size()))
        .Markup(" days with calls.</p>");
  }
  html.Markup("</section></div>\n<h2>Calls</h2>");
  std::string path = "/extensions/";
  AppendPercentEncoded(path, extension);
  // Carries the site as asked for, not the one found, and the dates as they were sent, so paging
  // and sorting stay within the same request.
  const Parameters periodLinks = {{"site", filter.site}, {"since", Value(parameters, "since")},
                                  {"until", Value(parameters, "until")}};
  Pager(html, path.c_str(), page, listing, periodLinks);
  CallTable(html, path.c_str(), page, listing, periodLinks, currency, !filter.site.empty(), wholeNumbers);
  EndPage(html);
  // Reports the rows on this page, not the total of the calls in the period.
  context.Shown(static_cast<int64_t>(page.calls.size()));
  return HtmlAnswer(std::move(body));
}

}  // namespace smdr::host::web
