/*
 * Adds, reads and prunes the rows of the access_log table. Each function holds store.lock() from
 * before its first statement until it returns, so a prune counts and deletes under one lock.
 * Values are bound to placeholders, and only the table name from store.Table() and fixed text are
 * joined into the SQL.
 */
#include "people/access_log.h"

#include <mutex>

namespace smdr::host::people {

// What a row may hold of a text from a request, at most.
static constexpr size_t kLongestText = 2048;

bool AppendAccess(PeopleStore& store, const AccessEntry& entry, std::string& error) {
  const std::lock_guard<std::mutex> hold(store.lock());
  // The order must match the column list below. User and address are cut to 200 and 100 bytes, so
  // a long request cannot swell a row.
  std::vector<SqlValue> values = {entry.atS, entry.user.substr(0, 200), entry.address.substr(0, 100), entry.action,
                                  entry.what.substr(0, kLongestText)};
  std::string sql = "INSERT INTO " + store.Table("access_log") + " (at_s, user_name, address, action, what, rows)"
                    " VALUES (?, ?, ?, ?, ?, ";
  if (entry.rows) {
    sql += "?)";
    values.emplace_back(*entry.rows);
  } else {
    // No row count is written as NULL, which keeps it apart from a count of 0; five values are
    // then bound instead of six.
    sql += "NULL)";
  }
  if (store.Exec(sql, values, error)) return true;
  error = "cannot write the access log: " + error;
  return false;
}

bool ForEachAccess(PeopleStore& store, const AccessFilter& filter, const std::function<bool(const AccessEntry&)>& each,
                   std::string& error) {
  std::string where;
  std::vector<SqlValue> values;
  // Keeps terms and values in step: sinceS and user give " WHERE at_s >= ? AND user_name = ?" with
  // two values.
  auto add = [&](const char* term, SqlValue value) {
    where += where.empty() ? " WHERE " : " AND ";
    where += term;
    values.push_back(std::move(value));
  };
  if (filter.sinceS) add("at_s >= ?", *filter.sinceS);
  if (filter.untilS) add("at_s <= ?", *filter.untilS);
  if (!filter.user.empty()) add("user_name = ?", filter.user);
  const std::lock_guard<std::mutex> hold(store.lock());
  auto rows = store.Query("SELECT at_s, user_name, address, action, what, rows FROM " + store.Table("access_log") +
                              where + " ORDER BY at_s, id",
                          values);
  AccessEntry entry;
  while (rows->Next()) {
    entry.atS = rows->Int(0);
    entry.user = rows->Text(1);
    entry.address = rows->Text(2);
    entry.action = rows->Text(3);
    entry.what = rows->Text(4);
    entry.rows = rows->IsNull(5) ? std::nullopt : std::optional<int64_t>(rows->Int(5));
    // `each` runs with the lock held, so it must not call a function that takes store.lock()
    // again. Stopping early still counts as success.
    if (!each(entry)) {
      while (rows->Next()) {
      }
      return true;
    }
  }
  if (!rows->failed()) return true;
  error = "cannot read the access log: " + store.error();
  return false;
}

bool PruneAccess(PeopleStore& store, int64_t beforeS, bool dryRun, int64_t& count, std::string& error) {
  const std::lock_guard<std::mutex> hold(store.lock());
  {
    // The inner block ends this query before the DELETE starts.
    auto rows = store.Query("SELECT COUNT(*) FROM " + store.Table("access_log") + " WHERE at_s < ?", {beforeS});
    count = rows->Next() ? rows->Int(0) : 0;
    while (rows->Next()) {
    }
    if (rows->failed()) {
      error = "cannot read the access log: " + store.error();
      return false;
    }
  }
  if (dryRun || count == 0) return true;
  if (store.Exec("DELETE FROM " + store.Table("access_log") + " WHERE at_s < ?", {beforeS}, error)) return true;
  error = "cannot prune the access log: " + error;
  return false;
}

}  // namespace smdr::host::people
