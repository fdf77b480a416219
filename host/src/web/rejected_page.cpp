// `/rejected`: the lines the module refused, newest first, a keyset page at
// a time (by id, before the last one shown).
#include "web/pages.h"

#include "query/filter_values.h"
#include "query/rejected_list.h"
#include "web/call_table.h"
#include "store/text_escape.h"
#include "web/page_layout.h"
#include "web/page_parameters.h"
#include "web/people_format.h"
#include "query/sql_dialect.h"

namespace smdr::host::web {

// Checks the parameters first, then collects the table rows in a buffer of their own and writes
// the page around them. The rows come first so that a failed read can still be answered with an
// error instead of half a page.
Response RejectedPage(const PageContext& context, const Parameters& parameters) {
  std::string error, since, until;
  if (!CheckNames(parameters, {"since", "until", "site", "before"}, error) ||
      !ReadDate(parameters, "since", since, error) || !ReadDate(parameters, "until", until, error)) {
    return PlainAnswer(400, error);
  }
  const std::string site = Value(parameters, "site");
  if (!site.empty() && !IsFilterText(site)) {
    return PlainAnswer(400, "site takes up to " + std::to_string(kMaxFilterText) + " bytes without control characters");
  }
  const std::string before = Value(parameters, "before");
  // At most 18 digits fit int64_t whatever they are, so the stoll below cannot throw; signs and
  // blanks are refused as well.
  if (!before.empty() &&
      (before.size() > 18 || before.find_first_not_of("0123456789") != std::string::npos)) {
    return PlainAnswer(400, "before takes the number of a rejected line");
  }
  // Answered as if the site did not exist, so the answer does not confirm a site outside the
  // viewer's scope.
  if (!site.empty() && !context.viewer.scope.AllowsSite(site)) return PlainAnswer(404, "no such site");
  RejectedFilter filter;
  // The dates become the first and last second of a UTC day, in the form the host stores:
  // 2024-05-01 in both fields runs from 2024-05-01T00:00:00Z to 2024-05-01T23:59:59Z. An empty
  // date leaves that end of the filter unset.
  if (!since.empty()) filter.sinceReceived = since + "T00:00:00Z";
  if (!until.empty()) filter.untilReceived = until + "T23:59:59Z";
  filter.site = site;
  // The scope goes along even when a site is given: leaving the site out must not widen what the
  // viewer may see.
  filter.scope = context.viewer.scope;
  std::string rows;
  HtmlWriter table(rows);
  int shown = 0;
  int64_t lastId = 0;
  bool more = false;
  const int64_t beforeId = before.empty() ? 0 : static_cast<int64_t>(std::stoll(before));
  // Asks for one row more than a page holds. That row is not shown; its arrival only tells that an
  // older page exists.
  const bool read = ForEachRejectedNewestFirst(context.db, filter, beforeId, kDefaultPageSize + 1,
                                               [&](const RejectedRow& row) {
    // Stops before lastId is touched, so lastId stays the id of the last row shown and the next
    // page goes on right below it.
    if (shown == kDefaultPageSize) {
      more = true;
      return false;
    }
    ++shown;
    lastId = row.id;
    // The line keeps its fixed columns on a row of its own, as wide as the
    // table; what the host knows of it comes on the row above.
    table.Markup("<tr class=\"meta\" data-rejected-id=\"").Number(lastId)
        .Markup("\"><td class=\"time\" data-label=\"Received (UTC)\">").Text(UtcMoment(row.receivedAt))
        .Markup("</td><td class=\"text\" data-label=\"Site\">").Text(row.site)
        .Markup("</td><td class=\"path\" data-label=\"Source\">").Text(row.source)
        .Markup("</td><td data-label=\"Reason\">").Text(row.reason)
        .Markup("</td><td class=\"wrap\" data-label=\"Log\">").Text(row.logText)
        .Markup("</td></tr><tr class=\"line-row\"><td colspan=\"5\" class=\"wide\" data-label=\"Line as received\">"
                "<pre class=\"line\">")
        .PbxText(row.line).Markup("</pre></td></tr>");
    return true;
  }, error);
  // A failure halfway drops the rows collected so far.
  if (!read) return DatabaseTrouble();
  context.Shown(shown);

  std::string body;
  HtmlWriter html(body);
  BeginPage(html, "Rejected lines", Section::kRejected, context.viewer);
  html.Markup("<form class=\"filters panel\" method=\"get\" action=\"/rejected\"><label>Received since (UTC date)"
              "<input type=\"date\" name=\"since\" value=\"").Text(since).Markup("\"></label><label>Until (UTC date)"
              "<input type=\"date\" name=\"until\" value=\"").Text(until).Markup("\"></label>");
  // The form has no visible site field, so the site travels hidden; without it, choosing new dates
  // would lose the site filter.
  if (!site.empty()) html.Markup("<input type=\"hidden\" name=\"site\" value=\"").Text(site).Markup("\">");
  html.Markup("<button type=\"submit\">Show</button> <a href=\"/rejected\">Clear</a></form>\n"
              "<p class=\"muted\">Lines the module could not read as a call, with its reason, newest first. Received"
              " is when this host took the line, in UTC; the date and time inside the line are the PBX&#39;s own.</p>\n"
              "<div class=\"table-wrap\"><table id=\"rejected\" class=\"cards\"><thead><tr><th>Received (UTC)</th>"
              "<th class=\"plain\">Site</th><th class=\"plain\">Source</th><th class=\"plain\">Reason</th>"
              "<th class=\"plain\">Log</th></tr></thead><tbody>");
  // Both writers append straight to their strings, so the rows land inside the tbody just opened
  // and before whatever html writes next.
  body += rows;
  // An empty table has two causes, and a viewer who may not see these lines must not read it as
  // "nothing was rejected".
  if (shown == 0 && !context.viewer.scope.SeesRejectedLines()) {
    html.Markup("<tr><td colspan=\"5\" class=\"muted\" id=\"rejected-not-shown\">Rejected lines are not shown to you:"
                " a line holds the dialled number as the PBX printed it and belongs to no department.</td></tr>");
  } else if (shown == 0) {
    html.Markup("<tr><td colspan=\"5\" class=\"muted\">No rejected line.</td></tr>");
  }
  html.Markup("</tbody></table></div>\n");
  // The filters are passed on so that the pager's links keep them; a non-empty `before` means this
  // is not the first page.
  NewestFirstPager(html, "/rejected", {{"since", since}, {"until", until}, {"site", site}}, !before.empty(), more,
                   "before", std::to_string(lastId));
  EndPage(html, TimeBasis::kReception);
  return HtmlAnswer(std::move(body));
}

// Takes the call with the highest id, which is the one stored last and not necessarily the one
// that started last. Both a stored call and an empty table answer 200; only a failed read counts
// as trouble.
Response HealthAnswer(const PageContext& context) {
  const SqlDialect& dialect = DialectOf(context.db.engine());
  ReadQuery statement(context.db, std::string("SELECT ") + dialect.callStart + ", " + dialect.callReceivedAt + " FROM " +
                                      context.db.Table("calls") + " c ORDER BY c.id DESC LIMIT 1");
  if (statement.Next()) {
    std::string text = "ok: last call stored started ";
    AppendCp1250AsUtf8(text, statement.Text(0));
    text += ", received ";
    AppendCp1250AsUtf8(text, statement.Text(1));
    return PlainAnswer(200, std::move(text));
  }
  // Next is false both at the end of the rows and after an error; ok() tells an empty table from a
  // failed query.
  if (!statement.ok()) return DatabaseTrouble();
  return PlainAnswer(200, "ok: no call stored yet");
}

}  // namespace smdr::host::web
