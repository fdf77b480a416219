// `/alerts`: the alerts raised and each one's delivery to each channel,
// sent, pending and failed, with the rule and the call behind it; newest
// first, a keyset page at a time. The outbox of `smdr-host alerts`.
#include "web/pages.h"

#include "alerts/url_text.h"
#include "dates/iso_date.h"
#include "dates/period.h"
#include "query/alert_list.h"
#include "query/filter_values.h"
#include "web/call_table.h"
#include "web/page_layout.h"
#include "web/page_parameters.h"
#include "web/people_format.h"

namespace smdr::host::web {

namespace {

// Sets the message and returns false, so that a check can report and leave in one statement.
bool Fail(std::string& error, const std::string& message) {
  error = message;
  return false;
}

// Checks the parameters one by one and stops at the first wrong one, so after false the filter may
// be half filled and must not be used. The viewer's scope is not set here; AlertsPage adds it
// before the filter reaches a query.
bool ReadAlertFilter(const Parameters& parameters, AlertFilter& filter, AlertListing& listing, std::string& error) {
  Period period{Value(parameters, "since"), Value(parameters, "until"), ""};
  for (const auto& [name, value] : {std::pair<const char*, const std::string&>{"since", period.since},
                                    {"until", period.until}}) {
    if (!value.empty() && !IsDateOrDateTime(value)) {
      return Fail(error, std::string(name) +
                             " takes a date (YYYY-MM-DD) or a date and time (YYYY-MM-DD HH:MM[:SS]) that exists");
    }
  }
  // The order of the two ends is looked at only after each has passed the date check above, so a
  // malformed date gets the message about its form and not this one.
  if (period.SinceAfterUntil()) return Fail(error, "since lies after until");
  filter.sinceEvent = period.SinceStart();
  filter.untilEvent = period.UntilStart();
  filter.state = Value(parameters, "state");
  if (!filter.state.empty() && filter.state != "pending" && filter.state != "sent" && filter.state != "failed") {
    return Fail(error, "state takes pending, sent or failed");
  }
  filter.site = Value(parameters, "site");
  if (!filter.site.empty() && !IsFilterText(filter.site)) {
    return Fail(error, "site takes up to " + std::to_string(kMaxFilterText) + " bytes without control characters");
  }
  listing.newestFirst = true;
  listing.after = Value(parameters, "after");
  if (!listing.after.empty() && !IsAlertCursor(listing.after)) return Fail(error, "after does not name an alert");
  // One row more than a page shows: if it arrives, there is an older page to link to. AlertsPage
  // counts it but does not print it.
  listing.limit = kDefaultPageSize + 1;
  return true;
}

// The link is `kept` plus this tile's state, so `kept` must not hold a state of its own, or the
// address would name it twice. The count is written twice: as a bare number in data-value, and
// through Count as the text to read.
void StateTile(HtmlWriter& html, const char* state, const char* label, int64_t count, const Parameters& kept) {
  Parameters link = kept;
  link.emplace_back("state", state);
  html.Markup("<div><dt><a href=\"").Text(Link("/alerts", link)).Markup("\">").Text(label)
      .Markup("</a></dt><dd id=\"alerts-").Text(state).Markup("\" data-value=\"").Number(count).Markup("\">")
      .Text(Count(count)).Markup("</dd></div>");
}

// A GET form replaces the whole query of the address, so whatever should outlive a new search has
// to be a field here. The `after` cursor is left out on purpose: a changed filter starts again at
// its first page.
void FilterForm(HtmlWriter& html, const Parameters& parameters) {
  html.Markup("<form class=\"filters panel\" method=\"get\" action=\"/alerts\"><label>State<select name=\"state\">"
              "<option value=\"\">any</option>");
  const std::string chosen = Value(parameters, "state");
  for (const char* state : {"pending", "sent", "failed"}) {
    // An option without a value attribute submits its text, so the words shown here must stay the
    // ones ReadAlertFilter accepts.
    html.Markup("<option");
    if (chosen == state) html.Markup(" selected");
    html.Markup(">").Text(state).Markup("</option>");
  }
  html.Markup("</select></label>");
  for (const auto& [label, name] : {std::pair<const char*, const char*>{"Since", "since"}, {"Until", "until"}}) {
    html.Markup("<label>").Text(label).Markup("<input type=\"text\" name=\"").Text(name).Markup("\" value=\"")
        .Text(Value(parameters, name)).Markup("\" placeholder=\"YYYY-MM-DD\"></label>");
  }
  // The site has no visible field; the hidden one keeps the listing on that site when Show is
  // pressed.
  if (!Value(parameters, "site").empty()) {
    html.Markup("<input type=\"hidden\" name=\"site\" value=\"").Text(Value(parameters, "site")).Markup("\">");
  }
  html.Markup("<button type=\"submit\">Show</button> <a href=\"/alerts\">Clear</a></form>\n");
}

// The call an alert is about (its start is the alert's event): its
// extension and the number dialled; what else an alert is about, its
// subject says.
void AboutCell(HtmlWriter& html, const AlertDeliveryRow& row, bool linkSites) {
  html.Markup("<td class=\"text wide\" data-label=\"About\"><span>");
  if (row.callStart) {
    html.Markup("<a href=\"").Text(ExtensionPath(row.extension, linkSites ? row.site : "")).Markup("\">")
        .PbxText(row.extension).Markup("</a> \xE2\x86\x92 <span class=\"number\">").PbxText(row.dialedNumber)
        .Markup("</span>");
  } else {
    html.Text(row.subject);
  }
  html.Markup("</span></td>");
}

// An alert sent to two channels gives two rows with the same uid, so only data-alert and
// data-channel together tell rows apart. The eight cells must keep the order of the headings in
// AlertsPage, whose "No alert." row spans the same eight columns.
void AlertRow(HtmlWriter& html, const AlertDeliveryRow& row, bool linkSites) {
  html.Markup("<tr data-alert=\"").Text(row.uid).Markup("\" data-channel=\"").Text(row.channel)
      .Markup("\"><td class=\"time\" data-label=\"Event\">").Text(Moment(row.eventTime))
      .Markup("</td><td class=\"text\" data-label=\"Rule\"><span>").Text(row.rule)
      .Markup(" <span class=\"muted\">").Text(row.kind).Markup("</span></span></td><td class=\"text\" data-label=\"Site\">")
      .Text(row.site).Markup("</td>");
  AboutCell(html, row, linkSites);
  html.Markup("<td class=\"text\" data-label=\"Channel\">").Text(row.channel)
      .Markup("</td><td data-label=\"State\"><span class=\"state-").Text(row.state).Markup("\">").Text(row.state)
      .Markup("</span></td><td class=\"num\" data-label=\"Tries\">").Number(row.attempts)
      .Markup("</td><td class=\"wrap\" data-label=\"Outcome\">");
  // The time of sending comes before the last error: a delivery that failed twice and then went
  // through shows only when it was sent. With neither, it counts as not tried yet.
  if (row.sentAt) {
    html.Markup("sent <span class=\"time\">").Text(UtcMoment(*row.sentAt)).Markup("</span>");
  } else if (row.lastError) {
    // Rows of older versions may hold a url's credentials.
    html.Text(alerts::MaskUrls(*row.lastError));
  } else {
    html.Markup("<span class=\"muted\">not tried yet</span>");
  }
  html.Markup("</td></tr>");
}

}  // namespace

// Checks the request first, then loads counts and rows, and only then writes the parts that depend
// on them. A wrong parameter gives 400, a site outside the viewer's scope 404, a failed read 503.
Response AlertsPage(const PageContext& context, const Parameters& parameters) {
  std::string error;
  AlertFilter filter;
  AlertListing listing;
  // The names are checked before the values, and `error` holds the message of whichever check
  // failed first.
  if (!CheckNames(parameters, {"since", "until", "state", "site", "after"}, error) ||
      !ReadAlertFilter(parameters, filter, listing, error)) {
    return PlainAnswer(400, error);
  }
  // The scope comes from the viewer and not from the request, and must be in the filter before the
  // counts and rows are loaded with it.
  filter.scope = context.viewer.scope;
  if (!filter.site.empty() && !filter.scope.AllowsSite(filter.site)) return PlainAnswer(404, "no such site");
  std::string body;
  HtmlWriter html(body);
  BeginPage(html, "Alerts", Section::kAlerts, context.viewer);
  StoreReader& db = context.db;
  // A store without alerts is no error: the page ends here with a note, before any alert query is
  // run.
  if (!HoldsAlerts(db)) {
    html.Markup("<p class=\"note\" id=\"no-outbox\">The central store holds calls, not alerts: each site raises and"
                " sends its own, and keeps them in its own database. <code>smdr-host serve --db</code> or"
                " <code>smdr-host alerts --db</code> at the site shows them.</p>\n");
    EndPage(html, TimeBasis::kAlerts);
    return HtmlAnswer(std::move(body));
  }
  AlertStateCounts counts;
  // The rows gather in a string of their own, because they are read before the form and tiles that
  // stand above them are written. If reading fails midway, they are dropped with the begun page.
  std::string rows;
  HtmlWriter table(rows);
  int shown = 0;
  std::string lastCursor;
  bool more = false;
  const bool linkSites = !filter.site.empty();
  if (!LoadAlertStateCounts(db, filter, counts, error) ||
      !ForEachAlertDelivery(db, filter, listing, [&](const AlertDeliveryRow& row) {
        // The row beyond the page only sets `more` and ends the reading. `lastCursor` therefore
        // stays at the last row shown, and the next page begins right after it. Were the page size
        // 50, the 51st row would be seen here and printed first on the next page.
        if (shown == kDefaultPageSize) {
          more = true;
          return false;
        }
        ++shown;
        lastCursor = row.cursor;
        AlertRow(table, row, linkSites);
        return true;
      }, error)) {
    return DatabaseTrouble();
  }
  // Leaves out the state, which each tile sets for itself, and the cursor, which marks a place in
  // the present listing only.
  const Parameters kept = {{"since", Value(parameters, "since")}, {"until", Value(parameters, "until")},
                           {"site", filter.site}};
  FilterForm(html, parameters);
  html.Markup("<dl class=\"totals\">");
  StateTile(html, "pending", "Pending", counts.pending, kept);
  StateTile(html, "sent", "Sent", counts.sent, kept);
  StateTile(html, "failed", "Failed", counts.failed, kept);
  html.Markup("</dl>\n<p class=\"muted\">One row per alert and channel, the newest event first. A delivery is"
              " pending until its channel confirms it, retried 1 s doubling to 5 min apart for 24 hours, then"
              " failed.</p>\n<div class=\"table-wrap\"><table id=\"alerts\" class=\"cards\"><thead><tr>"
              "<th>Event</th><th class=\"plain\">Rule</th><th class=\"plain\">Site</th><th class=\"plain\">About</th>"
              "<th class=\"plain\">Channel</th><th class=\"plain\">State</th><th class=\"num plain\">Tries</th>"
              "<th class=\"plain\">Outcome (UTC)</th></tr></thead><tbody>");
  // `html` writes into this same string, so the rows land between the table's head, already
  // written, and its end.
  body += rows;
  if (shown == 0) html.Markup("<tr><td colspan=\"8\" class=\"muted\">No alert.</td></tr>");
  html.Markup("</tbody></table></div>\n");
  // Unlike the tiles, the pager stays within the chosen state, so that goes back in.
  Parameters base = kept;
  base.emplace_back("state", filter.state);
  NewestFirstPager(html, "/alerts", base, !listing.after.empty(), more, "after", lastCursor);
  EndPage(html, TimeBasis::kAlerts);
  context.Shown(shown);
  return HtmlAnswer(std::move(body));
}

}  // namespace smdr::host::web
