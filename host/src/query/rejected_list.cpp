/*
 * Reads or counts rejected lines with one SELECT per call. RejectedWhere turns the filter and the
 * asker's scope into a WHERE clause and the values for its placeholders; the public functions add
 * their own order and limit, and ReadRows() passes each row to the callback. Filter values reach
 * the database as bound parameters, not as SQL text.
 */
#include "query/rejected_list.h"

#include <vector>

#include "query/sql_dialect.h"

namespace smdr::host {

namespace {

// The WHERE clause of a filter over the rejected lines r.
struct RejectedWhere {
  std::string where;
  // In the order of the question marks in `where`; a term and its values must be added together,
  // or every later value binds to the wrong place.
  std::vector<SqlValue> parameters;

  explicit RejectedWhere(const RejectedFilter& filter) {
    // A condition that is never true: the query still runs and succeeds, but picks no row and
    // counts 0.
    if (!filter.scope.SeesRejectedLines()) And("1 = 0");
    if (!filter.sinceReceived.empty()) Add("r.received_at >= ?", filter.sinceReceived);
    if (!filter.untilReceived.empty()) Add("r.received_at <= ?", filter.untilReceived);
    if (!filter.site.empty()) Add("r.site = ?", filter.site);
    // An empty list of sites sets no limit by site. Otherwise the list is joined by AND to the
    // site asked for: site A with scope A, B gives "r.site = ? AND r.site IN (?, ?)" with values
    // A, A, B, and asking for a site outside the scope finds nothing.
    if (filter.scope.sites.empty()) return;
    std::string term = "r.site IN (";
    for (size_t i = 0; i < filter.scope.sites.size(); ++i) {
      term += i > 0 ? ", ?" : "?";
      parameters.emplace_back(filter.scope.sites[i]);
    }
    And((term + ")").c_str());
  }
  void And(const char* term) {
    where += where.empty() ? " WHERE " : " AND ";
    where += term;
  }
  void Add(const char* term, SqlValue value) {
    And(term);
    parameters.push_back(std::move(value));
  }
};

std::string RejectedColumns(const StoreReader& store) {
  // ReadRows() reads these columns by position, so a change of order here must be made there too.
  return std::string("SELECT r.id, ") + DialectOf(store.engine()).receivedAt +
         ", r.site, r.source, r.reason, r.line, r.log_text FROM " + store.Table("rejected") + " r";
}

bool ReadRows(StoreReader& store, const std::string& sql, const std::vector<SqlValue>& parameters,
              const std::function<bool(const RejectedRow&)>& each, std::string& error) {
  ReadQuery rows(store, sql, parameters);
  RejectedRow row;
  while (rows.Next()) {
    row.id = rows.Int(0);
    row.receivedAt = rows.Text(1);
    row.site = rows.Text(2);
    row.source = rows.Text(3);
    row.reason = rows.Text(4);
    row.line = rows.Text(5);
    row.logText = rows.Text(6);
    // Stopping early counts as success. The callback gets the one row object that the next turn
    // overwrites, so it must copy what it wants to keep.
    if (!each(row)) return true;
  }
  if (!rows.ok()) {
    error = "cannot read the rejected lines: " + rows.error();
    return false;
  }
  return true;
}

}  // namespace

bool ForEachRejected(StoreReader& store, const RejectedFilter& filter,
                     const std::function<bool(const RejectedRow&)>& each, std::string& error) {
  const RejectedWhere clause(filter);
  return ReadRows(store, RejectedColumns(store) + clause.where + " ORDER BY r.received_at, r.id", clause.parameters,
                  each, error);
}

bool ForEachRejectedNewestFirst(StoreReader& store, const RejectedFilter& filter, int64_t beforeId, int64_t limit,
                                const std::function<bool(const RejectedRow&)>& each, std::string& error) {
  RejectedWhere clause(filter);
  if (beforeId > 0) clause.Add("r.id < ?", beforeId);
  // Bound last because LIMIT holds the last placeholder of the statement; a condition added after
  // this would shift the values.
  clause.parameters.emplace_back(limit);
  return ReadRows(store, RejectedColumns(store) + clause.where + " ORDER BY r.id DESC LIMIT ?", clause.parameters,
                  each, error);
}

bool CountRejected(StoreReader& store, const RejectedFilter& filter, int64_t& count, std::string& error) {
  const RejectedWhere clause(filter);
  ReadQuery rows(store, "SELECT COUNT(*) FROM " + store.Table("rejected") + " r" + clause.where, clause.parameters);
  // Next() is also false when the query fails, so a count of 0 means something only once ok() has
  // been checked.
  count = rows.Next() ? rows.Int(0) : 0;
  if (rows.ok()) return true;
  error = "cannot read the rejected lines: " + rows.error();
  return false;
}

}  // namespace smdr::host
