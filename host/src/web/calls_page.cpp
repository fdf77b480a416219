// `/calls`: the call list under the filters of `smdr-host calls`, sortable,
// one keyset page at a time.
#include "web/pages.h"

#include "web/call_listing.h"
#include "web/call_table.h"
#include "query/call_filter.h"
#include "web/page_layout.h"
#include "web/page_parameters.h"
#include "web/people_format.h"

namespace smdr::host::web {

namespace {

const char* const kClassNames[] = {"internal", "local", "national", "mobile",
                                   "international", "premium", "free", "other"};

void TextField(HtmlWriter& html, const char* label, const char* name, const Parameters& parameters,
               const char* placeholder) {
  html.Markup("<label>").Text(label).Markup("<input type=\"text\" name=\"").Text(name).Markup("\" value=\"")
      .Text(Value(parameters, name)).Markup("\" placeholder=\"").Text(placeholder).Markup("\"></label>");
}

// Class and cost only where a tariff gave calls theirs.
void FilterForm(HtmlWriter& html, const Parameters& parameters, bool costs) {
  html.Markup("<form class=\"filters panel\" method=\"get\" action=\"/calls\">");
  TextField(html, "Since", "since", parameters, "YYYY-MM-DD");
  TextField(html, "Until", "until", parameters, "YYYY-MM-DD");
  TextField(html, "Extension", "extension", parameters, "");
  TextField(html, "Department", "department", parameters, "");
  TextField(html, "Number starts with", "number_prefix", parameters, "");
  if (costs) {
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

}  // namespace

Response CallsPage(const PageContext& context, const Parameters& parameters) {
  std::string error;
  CallFilter filter;
  Listing listing;
  if (!CheckNames(parameters, {SMDR_WEB_FILTER_NAMES, SMDR_WEB_LISTING_NAMES}, error) ||
      !ReadCallFilter(parameters, filter, error) || !ReadListing(parameters, listing, error)) {
    return PlainAnswer(400, error);
  }
  const FilterSql where = WhereClause(filter, context.db.engine());
  CallPage page;
  if (!FetchCallPage(context.db, where, listing, page, error)) return DatabaseTrouble();
  const Parameters filterLinks = FilterParameters(parameters);
  std::string body;
  HtmlWriter html(body);
  BeginPage(html, "Calls", Section::kCalls);
  const std::string currency = Currency(context.db);
  FilterForm(html, parameters, !currency.empty());
  html.Markup("<p class=\"muted\">").Text(Count(static_cast<int64_t>(page.calls.size())))
      .Markup(" calls on this page. <a id=\"csv-link\" href=\"").Text(Link("/calls.csv", filterLinks))
      .Markup("\">Every matching call as CSV</a></p>\n");
  Pager(html, "/calls", page, listing, filterLinks);
  CallTable(html, "/calls", page, listing, filterLinks, currency);
  Pager(html, "/calls", page, listing, filterLinks);
  EndPage(html);
  return HtmlAnswer(std::move(body));
}

}  // namespace smdr::host::web
