// `/rejected`: the lines the module refused, newest first, a keyset page at
// a time (by id, before the last one shown).
#include "web/pages.h"

#include "query/filter_values.h"
#include "web/call_table.h"
#include "store/text_escape.h"
#include "web/page_layout.h"
#include "web/page_parameters.h"
#include "web/people_format.h"
#include "query/sql_dialect.h"

namespace smdr::host::web {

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
  if (!before.empty() &&
      (before.size() > 18 || before.find_first_not_of("0123456789") != std::string::npos)) {
    return PlainAnswer(400, "before takes the number of a rejected line");
  }
  StoreReader& db = context.db;
  const SqlDialect& dialect = DialectOf(db.engine());
  std::string sql = std::string("SELECT r.id, ") + dialect.receivedAt + ", r.site, r.source, r.reason, r.log_text, r.line FROM " +
                    db.Table("rejected") + " r WHERE 1 = 1";
  std::vector<SqlValue> bound;
  auto add = [&sql, &bound](const char* condition, SqlValue value) {
    bound.push_back(std::move(value));
    sql += std::string(" AND ") + condition;
  };
  if (!since.empty()) add("r.received_at >= ?", since + "T00:00:00Z");
  if (!until.empty()) add("r.received_at <= ?", until + "T23:59:59Z");
  if (!site.empty()) add("r.site = ?", site);
  if (!before.empty()) add("r.id < ?", static_cast<int64_t>(std::stoll(before)));
  sql += " ORDER BY r.id DESC LIMIT " + std::to_string(kDefaultPageSize + 1);

  ReadQuery statement(db, sql, bound);
  std::string rows;
  HtmlWriter table(rows);
  int shown = 0;
  int64_t lastId = 0;
  bool more = false;
  while (statement.Next()) {
    if (shown == kDefaultPageSize) {
      more = true;
      break;
    }
    ++shown;
    lastId = statement.Int(0);
    const std::string received = UtcMoment(statement.View(1));
    // The line keeps its fixed columns on a row of its own, as wide as the
    // table; what the host knows of it comes on the row above.
    table.Markup("<tr class=\"meta\" data-rejected-id=\"").Number(lastId)
        .Markup("\"><td class=\"time\" data-label=\"Received (UTC)\">").Text(received)
        .Markup("</td><td class=\"text\" data-label=\"Site\">").Text(statement.Text(2))
        .Markup("</td><td class=\"path\" data-label=\"Source\">").Text(statement.Text(3))
        .Markup("</td><td data-label=\"Reason\">").Text(statement.Text(4))
        .Markup("</td><td class=\"wrap\" data-label=\"Log\">").Text(statement.Text(5))
        .Markup("</td></tr><tr class=\"line-row\"><td colspan=\"5\" class=\"wide\" data-label=\"Line as received\">"
                "<pre class=\"line\">")
        .PbxText(statement.Text(6)).Markup("</pre></td></tr>");
  }
  if (!statement.ok()) return DatabaseTrouble();

  std::string body;
  HtmlWriter html(body);
  BeginPage(html, "Rejected lines", Section::kRejected);
  html.Markup("<form class=\"filters panel\" method=\"get\" action=\"/rejected\"><label>Received since (UTC date)"
              "<input type=\"date\" name=\"since\" value=\"").Text(since).Markup("\"></label><label>Until (UTC date)"
              "<input type=\"date\" name=\"until\" value=\"").Text(until).Markup("\"></label>");
  if (!site.empty()) html.Markup("<input type=\"hidden\" name=\"site\" value=\"").Text(site).Markup("\">");
  html.Markup("<button type=\"submit\">Show</button> <a href=\"/rejected\">Clear</a></form>\n"
              "<p class=\"muted\">Lines the module could not read as a call, with its reason, newest first. Received"
              " is when this host took the line, in UTC; the date and time inside the line are the PBX&#39;s own.</p>\n"
              "<div class=\"table-wrap\"><table id=\"rejected\" class=\"cards\"><thead><tr><th>Received (UTC)</th>"
              "<th class=\"plain\">Site</th><th class=\"plain\">Source</th><th class=\"plain\">Reason</th>"
              "<th class=\"plain\">Log</th></tr></thead><tbody>");
  body += rows;
  if (shown == 0) html.Markup("<tr><td colspan=\"5\" class=\"muted\">No rejected line.</td></tr>");
  html.Markup("</tbody></table></div>\n");
  NewestFirstPager(html, "/rejected", {{"since", since}, {"until", until}, {"site", site}}, !before.empty(), more,
                   "before", std::to_string(lastId));
  EndPage(html, TimeBasis::kReception);
  return HtmlAnswer(std::move(body));
}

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
  if (!statement.ok()) return DatabaseTrouble();
  return PlainAnswer(200, "ok: no call stored yet");
}

}  // namespace smdr::host::web
