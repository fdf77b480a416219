/*
 * Writes the call table and the links that sort and page it, as HTML appended to the writer it is
 * given. Nothing here reads the database: rows, cursors and the hasPrevious and hasNext flags come
 * ready in a CallPage, and the Listing tells which order is current. Links are built by copying
 * the kept parameters and appending to the copy, so one link's parameters don't leak into the
 * next. The state of a list thus lives in its URLs, and no call has to come before another.
 */
#include "web/call_table.h"

#include "web/people_format.h"

namespace smdr::host::web {

namespace {

// A column heading that sorts by its key: first descending, then the other
// way round when it already sorts.
void SortHeading(HtmlWriter& html, const char* path, const char* label, SortKey key, const Listing& listing,
                 const Parameters& filter, bool numeric) {
  // A copy, as the same filter serves the other headings. Neither a cursor nor a limit is added
  // here: a cursor is a key of one sort order and would mean nothing in another, so a new order
  // starts at its first page.
  Parameters link = filter;
  const bool current = listing.sort == key;
  link.emplace_back("sort", SortName(key));
  // Sorted by cost descending, the Cost heading links to asc and the others to desc; sorted by
  // cost ascending, all of them link to desc.
  link.emplace_back("order", current && listing.descending ? "asc" : "desc");
  if (numeric) {
    html.Markup("<th class=\"num\">");
  } else {
    html.Markup("<th>");
  }
  html.Markup("<a href=\"").Text(Link(path, link)).Markup("\"");
  if (current) {
    html.Markup(" aria-sort=\"").Text(listing.descending ? "descending" : "ascending").Markup("\"");
  }
  html.Markup(">").Text(label);
  if (current) html.Text(listing.descending ? " \xE2\x96\xBE" : " \xE2\x96\xB4");
  html.Markup("</a></th>");
}

}  // namespace

std::string ExtensionPath(std::string_view extension, std::string_view site) {
  std::string path = "/extensions/";
  // Encoded because the extension is one path segment: a '/' or '?' in it would otherwise end the
  // segment or start the query.
  AppendPercentEncoded(path, extension);
  if (site.empty()) return path;
  path += "?site=";
  AppendPercentEncoded(path, site);
  return path;
}

// The heading and the rows must agree on the columns: `costs` adds three to both, while
// `sortByNumber` changes only whether the Number heading is a link.
void CallTable(HtmlWriter& html, const char* path, const CallPage& page, const Listing& listing, const Parameters& filter,
               const std::string& currency, bool linkSites, bool sortByNumber) {
  // Without a tariff there is nothing to show of classes and costs.
  const bool costs = !currency.empty();
  html.Markup("<div class=\"table-wrap\"><table id=\"calls\" class=\"cards\"><thead><tr>");
  SortHeading(html, path, "Start", SortKey::kStart, listing, filter, false);
  SortHeading(html, path, "Duration", SortKey::kDuration, listing, filter, true);
  SortHeading(html, path, "Extension", SortKey::kExtension, listing, filter, false);
  html.Markup("<th class=\"plain\">Name</th><th class=\"plain\">Department</th>");
  if (sortByNumber) {
    SortHeading(html, path, "Number", SortKey::kNumber, listing, filter, false);
  } else {
    html.Markup("<th class=\"plain\">Number</th>");
  }
  if (costs) {
    html.Markup("<th class=\"plain\">Class</th><th class=\"plain\">Destination</th>");
    SortHeading(html, path, "Cost", SortKey::kCost, listing, filter, true);
  }
  html.Markup("<th class=\"plain\">Site</th></tr></thead><tbody>");
  for (const CallView& call : page.calls) {
    // The data-label attributes repeat the headings cell by cell, so a renamed column needs its
    // label changed here too.
    html.Markup("<tr data-call-id=\"").Number(call.id).Markup("\"><td class=\"time\" data-label=\"Start\">")
        .Text(Moment(call.start)).Markup("</td><td class=\"num\" data-label=\"Duration\">")
        .Text(CallDuration(call.duration)).Markup("</td><td data-label=\"Extension\"><a href=\"")
        .Text(ExtensionPath(call.extension, linkSites ? call.site : "")).Markup("\">").PbxText(call.extension)
        .Markup("</a></td><td class=\"text\" data-label=\"Name\">").Text(call.name)
        .Markup("</td><td class=\"text\" data-label=\"Department\">").Text(call.department)
        .Markup("</td><td class=\"number\" data-label=\"Number\">").PbxText(call.number).Markup("</td>");
    if (costs) {
      html.Markup("<td data-label=\"Class\">").Text(call.callClass)
          .Markup("</td><td class=\"text\" data-label=\"Destination\">").Text(call.destination)
          .Markup("</td><td class=\"num\" data-label=\"Cost\">");
      // An absent cost is not a cost of 0: zero cents is printed as money, and only a call without
      // a cost reads as unrated.
      if (call.costCents) {
        html.Text(Money(*call.costCents, currency));
      } else {
        html.Markup("<span class=\"muted\">unrated</span>");
      }
      html.Markup("</td>");
    }
    html.Markup("<td class=\"text\" data-label=\"Site\">").Text(call.site).Markup("</td></tr>");
  }
  if (page.calls.empty()) {
    // The colspan must equal the number of headings: seven without a tariff, ten with Class,
    // Destination and Cost. A new column changes both numbers.
    html.Markup("<tr><td colspan=\"").Number(costs ? 10 : 7).Markup("\" class=\"muted\">No call matches.</td></tr>");
  }
  html.Markup("</tbody></table></div>\n");
}

void Pager(HtmlWriter& html, const char* path, const CallPage& page, const Listing& listing,
           const Parameters& filter) {
  // Only what differs from the defaults of Listing goes into the links, so a changed default there
  // must be followed here. A list by start, ascending, 50 rows a page adds order=asc and limit=50;
  // the default list adds nothing.
  Parameters base = filter;
  if (listing.sort != SortKey::kStart) base.emplace_back("sort", SortName(listing.sort));
  if (!listing.descending) base.emplace_back("order", "asc");
  if (listing.limit != kDefaultPageSize) base.emplace_back("limit", std::to_string(listing.limit));
  // A link that leads nowhere is written as a plain span, so the pager keeps its four places on
  // every page. A null `name` adds no parameter, which is how First leads to the bare list.
  auto link = [&](const char* label, const char* rel, const char* name, const std::string& value, bool on) {
    if (!on) {
      html.Markup("<span class=\"off\">").Text(label).Markup("</span>");
      return;
    }
    Parameters parameters = base;
    if (name != nullptr) parameters.emplace_back(name, value);
    html.Markup("<a rel=\"").Text(rel).Markup("\" href=\"").Text(Link(path, parameters)).Markup("\">").Text(label)
        .Markup("</a>");
  };
  // front() and back() are undefined on an empty page, so Previous and Next need a row as well as
  // their flag. First and Last take no cursor and depend on the flag alone.
  const bool any = !page.calls.empty();
  html.Markup("<nav class=\"pager\" aria-label=\"pages\">");
  link("\xE2\x87\xA4 First", "first", nullptr, "", page.hasPrevious);
  link("\xE2\x86\x90 Previous", "prev", "before", any ? page.calls.front().cursor : "", page.hasPrevious && any);
  link("Next \xE2\x86\x92", "next", "after", any ? page.calls.back().cursor : "", page.hasNext && any);
  link("Last \xE2\x87\xA5", "last", "last", "1", page.hasNext);
  html.Markup("</nav>\n");
}

void NewestFirstPager(HtmlWriter& html, const char* path, const Parameters& kept, bool pastFirst, bool more,
                      const char* keyName, const std::string& key) {
  html.Markup("<nav class=\"pager\" aria-label=\"pages\">");
  if (pastFirst) html.Markup("<a rel=\"first\" href=\"").Text(Link(path, kept)).Markup("\">\xE2\x87\xA4 Newest</a>");
  if (more) {
    // Newest uses `kept` unchanged and so drops the key; Older adds the key to its own copy.
    Parameters older = kept;
    older.emplace_back(keyName, key);
    html.Markup("<a rel=\"next\" href=\"").Text(Link(path, older)).Markup("\">Older \xE2\x86\x92</a>");
  }
  html.Markup("</nav>\n");
}

}  // namespace smdr::host::web
