/*
 * Lists alert deliveries page by page and counts them by state, both from one join and one kind of
 * WHERE clause. AlertWhere gathers the conditions together with their values; the listing then
 * adds the page's key and the limit. Values are bound by position, so they must be appended in the
 * order of their question marks in the SQL. Rows go to a callback one at a time, and each carries
 * the cursor from which a next page can start.
 */
#include "query/alert_list.h"

#include <vector>

#include "query/keyset_cursor.h"
#include "query/number_mask.h"

namespace smdr::host {

// The parts of a page's key: event time, alert id, channel. The ORDER BY, the comparison with the
// key and the cursor written for each row must keep this order.
static const std::vector<CursorPart> kAlertKey = {CursorPart::kText, CursorPart::kNumber, CursorPart::kText};

bool IsAlertCursor(const std::string& cursor) { return IsCursorShaped(cursor, kAlertKey); }

bool HoldsAlerts(const StoreReader& store) { return store.engine() == Engine::kSqlite; }

namespace {

// The WHERE clause of a filter over the alerts a and their deliveries d.
struct AlertWhere {
  // Empty when nothing is filtered, otherwise it starts with " WHERE ", so it can follow the join
  // directly.
  std::string where;
  std::vector<SqlValue> parameters;

  // An empty field or list adds no condition, so an empty scope sees everything. Both event times
  // are inclusive.
  explicit AlertWhere(const AlertFilter& filter) {
    if (!filter.sinceEvent.empty()) Add("a.event_time >= ?", filter.sinceEvent);
    if (!filter.untilEvent.empty()) Add("a.event_time <= ?", filter.untilEvent);
    if (!filter.state.empty()) Add("d.state = ?", filter.state);
    if (!filter.site.empty()) Add("a.site = ?", filter.site);
    const Scope& scope = filter.scope;
    if (!scope.sites.empty()) And(InList("a.site", "?", scope.sites));
    // The department comes from the directory entry of the call's extension. An alert with no call
    // or no entry has NULL there, which IN does not match, so a department scope leaves it out.
    // NOCASE folds ASCII letters only.
    if (!scope.departments.empty()) And(InList("e.department COLLATE NOCASE", "?", scope.departments));
  }
  // Builds the term and appends its values at once: sites A and B give "a.site IN (?, ?)" and two
  // parameters. The caller adds the term right away, before other values, or the positions would
  // shift. The constructor skips empty lists.
  std::string InList(const char* left, const char* each, const std::vector<std::string>& values) {
    std::string term = std::string(left) + " IN (";
    for (size_t i = 0; i < values.size(); ++i) {
      term += i > 0 ? ", " : "";
      term += each;
      parameters.emplace_back(values[i]);
    }
    return term + ")";
  }
  void And(const std::string& term) { And(term.c_str()); }
  void And(const char* term) {
    where += where.empty() ? " WHERE " : " AND ";
    where += term;
  }
  void Add(const char* term, const std::string& value) {
    And(term);
    parameters.emplace_back(value);
  }
};

// With the call behind each alert (c) and its directory entry (e).
std::string AlertsAndDeliveries(const StoreReader& store) {
  // A row is one delivery, so an alert sent over two channels appears twice and one without
  // deliveries not at all. The LEFT JOINs keep alerts whose call or directory entry is missing.
  return store.Table("alerts") + " a JOIN " + store.Table("alert_deliveries") + " d ON d.alert = a.id LEFT JOIN " +
         store.Table("calls") + " c ON c.id = a.call_id LEFT JOIN " + store.Table("extensions") +
         " e ON e.extension = c.extension";
}

}  // namespace

bool LoadAlertStateCounts(StoreReader& store, const AlertFilter& filter, AlertStateCounts& counts, std::string& error) {
  AlertFilter anyState = filter;
  // The state filter is dropped so that all three counts are filled whichever state is being
  // shown; the other filters still hold.
  anyState.state.clear();
  const AlertWhere where(anyState);
  ReadQuery rows(store, "SELECT d.state, COUNT(*) FROM " + AlertsAndDeliveries(store) + where.where + " GROUP BY 1",
                 where.parameters);
  // A state without deliveries gives no group, so its count stays as set here.
  counts = AlertStateCounts{};
  while (rows.Next()) {
    const std::string_view state = rows.View(0);
    if (state == "pending") counts.pending = rows.Int(1);
    if (state == "sent") counts.sent = rows.Int(1);
    if (state == "failed") counts.failed = rows.Int(1);
  }
  if (rows.ok()) return true;
  error = "cannot read the outbox: " + rows.error();
  return false;
}

bool ForEachAlertDelivery(StoreReader& store, const AlertFilter& filter, const AlertListing& listing,
                          const std::function<bool(const AlertDeliveryRow&)>& each, std::string& error) {
  AlertWhere clause(filter);
  const char* direction = listing.newestFirst ? " DESC" : "";
  if (!listing.after.empty()) {
    // Checked before the key is taken apart, since std::stoll below throws on text that is no
    // number.
    if (!IsAlertCursor(listing.after)) {
      error = "cannot read the outbox: the key of a page is malformed";
      return false;
    }
    const std::vector<std::string> key = CursorParts(listing.after, kAlertKey);
    // The three columns are compared as one key, later ones deciding ties: after (T, 7, "mail") in
    // ascending order come (T, 7, "sms") and (T, 8, "mail"). This needs all three sorted in the
    // same direction, and unlike an offset it does not shift when rows are added before it.
    clause.And(listing.newestFirst ? "(a.event_time, a.id, d.channel) < (?, ?, ?)"
                                   : "(a.event_time, a.id, d.channel) > (?, ?, ?)");
    clause.parameters.emplace_back(key[0]);
    clause.parameters.emplace_back(static_cast<int64_t>(std::stoll(key[1])));
    clause.parameters.emplace_back(key[2]);
  }
  std::vector<SqlValue>& parameters = clause.parameters;
  std::string sql =
      "SELECT a.id, a.uid, a.site, a.rule, a.kind, a.event_time, a.raised_at, a.subject, d.channel, d.state,"
      " d.attempts, d.last_error, d.sent_at, a.call_id, c.call_start, c.extension, c.dialed_number FROM " +
      AlertsAndDeliveries(store) + clause.where +
      " ORDER BY a.event_time" + direction + ", a.id" + direction + ", d.channel" + direction;
  if (listing.limit > 0) {
    sql += " LIMIT ?";
    // The limit's question mark is the last in the SQL, so its value goes last; zero or less means
    // no limit.
    parameters.emplace_back(listing.limit);
  }
  ReadQuery rows(store, sql, parameters);
  // One row object is filled again for each delivery, so a callback that keeps a row must copy it.
  AlertDeliveryRow row;
  while (rows.Next()) {
    row.alertId = rows.Int(0);
    row.uid = rows.Text(1);
    row.site = rows.Text(2);
    row.rule = rows.Text(3);
    row.kind = rows.Text(4);
    row.eventTime = rows.Text(5);
    row.raisedAt = rows.Text(6);
    row.subject = rows.Text(7);
    row.channel = rows.Text(8);
    row.state = rows.Text(9);
    row.attempts = rows.Int(10);
    row.lastError = rows.OptionalText(11);
    row.sentAt = rows.OptionalText(12);
    row.callId = rows.OptionalInt(13);
    row.callStart = rows.OptionalText(14);
    row.extension = rows.Text(15);
    // Masked with the scope's digits before the callback sees it, so a caller gets no whole number
    // to hide itself.
    row.dialedNumber = MaskedNumber(rows.View(16), filter.scope.maskDigits);
    // Handing this back as `after`, with the same direction and filter, continues behind this row.
    row.cursor = CursorWriter().Text(row.eventTime).Number(row.alertId).Text(row.channel).cursor();
    // A callback that returns false ends the listing early, which counts as success.
    if (!each(row)) return true;
  }
  if (!rows.ok()) {
    error = "cannot read the outbox: " + rows.error();
    return false;
  }
  return true;
}

}  // namespace smdr::host
