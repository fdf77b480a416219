// `/calls`: the call list under the filters of `smdr-host calls`, sortable,
// one keyset page at a time.
#include "web/pages.h"

#include "web/call_listing.h"
#include "web/call_table.h"
#include "query/call_filter.h"
#include "query/call_totals.h"
#include "web/page_layout.h"
#include "web/page_parameters.h"
#include "web/people_format.h"

namespace smdr::host::web {

namespace {

// The class menu in its order. Each name is both the label and the value sent, as the options
// below have no value attribute.
const char* const kClassNames[] = {"internal", "local", "national", "mobile",
                                   "international", "premium", "free", "other"};

// The field shows what the request asked for, so that filtering again keeps the other fields as
// they were.
void TextField(HtmlWriter& html, const char* label, const char* name, const Parameters& parameters,
               const char* placeholder) {
  html.Markup("<label>").Text(label).Markup("<input type=\"text\" name=\"").Text(name).Markup("\" value=\"")
      .Text(Value(parameters, name)).Markup("\" placeholder=\"").Text(placeholder).Markup("\"></label>");
}

// Class and cost only where a tariff gave calls theirs; the site where the
// calls are of several sites, or one was asked for.
void FilterForm(HtmlWriter& html, const Parameters& parameters, bool costs, bool sites, bool prefix) {
  // A GET form sends its own fields and nothing else: sort, order, limit and cursor are not among
  // them, so a new filter starts at the first page in the default order.
  html.Markup("<form class=\"filters panel\" method=\"get\" action=\"/calls\">");
  TextField(html, "Since", "since", parameters, "YYYY-MM-DD");
  TextField(html, "Until", "until", parameters, "YYYY-MM-DD");
  if (sites) TextField(html, "Site", "site", parameters, "");
  TextField(html, "Extension", "extension", parameters, "");
  TextField(html, "Department", "department", parameters, "");
  if (prefix) TextField(html, "Number starts with", "number_prefix", parameters, "");
  if (costs) {
    // The empty value stands for no class filter, and a browser selects this first option when
    // none below is marked.
    html.Markup("<label>Class<select name=\"class\"><option value=\"\">any</option>");
    const std::string chosen = Value(parameters, "class");
    for (const char* name : kClassNames) {
      html.Markup("<option");
      if (chosen == name) html.Markup(" selected");
      html.Markup(">").Text(name).Markup("</option>");
    }
    html.Markup("</select></label>");
    TextField(html, "Cost at least", "min_cost", parameters, "0.00");
  }
  TextField(html, "Seconds at least", "min_duration", parameters, "");
  html.Markup("<button type=\"submit\">Filter</button> <a href=\"/calls\">Clear</a></form>\n");
}

// What every matching call comes to, not only this page's.
void MatchTotals(HtmlWriter& html, const CallTotals& totals, const std::string& currency) {
  // Each total is written twice: as a bare number in data-value and in the readable form between
  // the tags.
  html.Markup("<dl class=\"totals\" id=\"match-totals\"><div><dt>Matching calls</dt><dd id=\"match-calls\""
              " data-value=\"").Number(totals.calls).Markup("\">").Text(Count(totals.calls))
      .Markup("</dd></div><div><dt>Duration</dt><dd id=\"match-duration\" data-value=\"")
      .Number(totals.durationSeconds).Markup("\">").Text(TotalDuration(totals.durationSeconds)).Markup("</dd></div>");
  if (!currency.empty()) {
    html.Markup("<div><dt>Cost</dt><dd id=\"match-cost\" data-value=\"").Number(totals.costCents).Markup("\">")
        .Text(Money(totals.costCents, currency)).Markup("</dd></div><div><dt>Unrated calls</dt>"
                                                         "<dd id=\"match-unrated\" data-value=\"")
        .Number(totals.unratedCalls).Markup("\">").Text(Count(totals.unratedCalls)).Markup("</dd></div>");
  }
  html.Markup("</dl>\n");
}

}  // namespace

// Everything that can refuse or fail is done before the first markup is written, so an error
// answer never follows half a page. The table and the totals come from separate reads under one
// filter.
Response CallsPage(const PageContext& context, const Parameters& parameters) {
  std::string error;
  CallFilter filter;
  Listing listing;
  // The checks stop at the first that fails, and `error` then holds its text for the answer.
  if (!CheckNames(parameters, {SMDR_WEB_FILTER_NAMES, SMDR_WEB_LISTING_NAMES}, error) ||
      !ReadCallFilter(parameters, filter, error) || !ReadListing(parameters, listing, error)) {
    return PlainAnswer(400, error);
  }
  // Set after the parameters are read, so the viewer's scope replaces whatever the filter held.
  // Both WhereClause() and LoadCallTotals() take it from the filter, so it must be in place before
  // either runs.
  filter.scope = context.viewer.scope;
  if (std::optional<Response> refused = BeyondScope(filter.scope, filter)) return *refused;
  const bool wholeNumbers = filter.scope.maskDigits == 0;
  // Rows in number order would tell something of the digits that are hidden. The form's prefix
  // field and the Number heading's link are left out on the same condition.
  if (!wholeNumbers && listing.sort == SortKey::kNumber) {
    return PlainAnswer(400, "sort=number is not for a role that sees numbers with digits hidden");
  }
  const FilterSql where = WhereClause(filter, context.db.engine());
  CallPage page;
  CallTotals totals;
  if (!FetchCallPage(context.db, where, listing, page, error) || !LoadCallTotals(context.db, filter, totals, error)) {
    return DatabaseTrouble();
  }
  // Sorting, paging and the CSV link share these parameters; the pager and the headings append
  // their own sort and order to copies.
  const Parameters filterLinks = FilterParameters(parameters);
  std::string body;
  HtmlWriter html(body);
  BeginPage(html, "Calls", Section::kCalls, context.viewer);
  const std::string currency = Currency(context.db);
  // With a site chosen the totals cover at most that one, so the count alone would take away the
  // field that holds the choice.
  const bool manySites = totals.sites > 1 || !filter.site.empty();
  FilterForm(html, parameters, !currency.empty(), manySites, wholeNumbers);
  MatchTotals(html, totals, currency);
  // The number of rows on this page, beside the totals of all matches: 250 matches at the default
  // limit give 100 here.
  html.Markup("<p class=\"muted\">").Text(Count(static_cast<int64_t>(page.calls.size())))
      .Markup(" on this page. <a id=\"csv-link\" href=\"").Text(Link("/calls.csv", filterLinks))
      .Markup("\">Every matching call as CSV</a></p>\n");
  Pager(html, "/calls", page, listing, filterLinks);
  CallTable(html, "/calls", page, listing, filterLinks, currency, manySites, wholeNumbers);
  Pager(html, "/calls", page, listing, filterLinks);
  EndPage(html);
  // Only the rows of this page are counted as shown, whereas the CSV file counts every match.
  context.Shown(static_cast<int64_t>(page.calls.size()));
  return HtmlAnswer(std::move(body));
}

}  // namespace smdr::host::web
