/*
 * Reads one page of calls in a chosen order, starting from a cursor instead of an offset.
 * KeyColumns lists the columns of each order, and that one list drives the selected key values,
 * the comparison with the cursor, the ORDER BY and the cursor written for each row. A cursor is
 * therefore good only for the sort key it was made under; IsCursorOf checks its shape and belongs
 * before FetchCallPage.
 */
#include "web/call_listing.h"

#include <algorithm>

#include "query/keyset_cursor.h"
#include "query/number_mask.h"
#include "query/sql_dialect.h"

namespace smdr::host::web {

namespace {

struct KeyColumn {
  std::string sql;     // ordered and compared by
  std::string shown;   // the value written into a cursor
  bool text;
};

// Every order ends with the id, so that a key names one row. The leading
// columns follow the indexes (calls_by_start, calls_by_extension); texts
// compare as bytes in both engines.
std::vector<KeyColumn> KeyColumns(SortKey key, const SqlDialect& dialect) {
  const std::string bytes = dialect.byteOrder;
  const KeyColumn start = {"c.call_start", dialect.callStart, true};
  const KeyColumn id = {"c.id", "c.id", false};
  switch (key) {
    case SortKey::kStart: return {start, id};
    case SortKey::kDuration: return {{"c.duration_s", "c.duration_s", false}, id};
    case SortKey::kExtension: return {{"c.extension" + bytes, "c.extension", true}, start, id};
    case SortKey::kNumber: return {{"c.dialed_number" + bytes, "c.dialed_number", true}, id};
    // A call without a cost sorts as -1. A NULL in the comparison with the cursor would not be
    // true, and such calls would vanish from later pages.
    case SortKey::kCost: return {{"COALESCE(c.cost_cents, -1)", "COALESCE(c.cost_cents, -1)", false}, id};
  }
  return {};
}

// The kinds of a cursor's parts in column order, used both to check a cursor and to take it apart.
std::vector<CursorPart> ShapeOf(const std::vector<KeyColumn>& columns) {
  std::vector<CursorPart> shape;
  for (const KeyColumn& column : columns) shape.push_back(column.text ? CursorPart::kText : CursorPart::kNumber);
  return shape;
}

}  // namespace

const char* SortName(SortKey key) {
  switch (key) {
    case SortKey::kStart: return "start";
    case SortKey::kDuration: return "duration";
    case SortKey::kExtension: return "extension";
    case SortKey::kNumber: return "number";
    case SortKey::kCost: return "cost";
  }
  return "start";
}

// Compares against SortName, so each name is written in one place. `key` is left as it was when
// nothing matches.
bool SortKeyOf(const std::string& name, SortKey& key) {
  for (const SortKey candidate :
       {SortKey::kStart, SortKey::kDuration, SortKey::kExtension, SortKey::kNumber, SortKey::kCost}) {
    if (name == SortName(candidate)) {
      key = candidate;
      return true;
    }
  }
  return false;
}

bool IsCursorOf(SortKey key, const std::string& cursor) {
  // Only the text or number kind of each column counts here, and that is the same in every
  // dialect, so no store is needed.
  return IsCursorShaped(cursor, ShapeOf(KeyColumns(key, DialectOf(Engine::kSqlite))));
}

bool FetchCallPage(StoreReader& store, const FilterSql& where, const Listing& listing, CallPage& page,
                   std::string& error) {
  const SqlDialect& dialect = DialectOf(store.engine());
  const std::vector<KeyColumn> columns = KeyColumns(listing.sort, dialect);
  // Backwards (a page before a key, or the last page) reads in the opposite
  // order and turns the rows round afterwards.
  const bool backwards = !listing.before.empty() || listing.last;
  // Reading backwards flips the order: a descending list is read ascending. For the last page
  // `before` may be empty, and then reading simply starts from the far end.
  const bool descending = listing.descending != backwards;
  const std::string& cursor = backwards ? listing.before : listing.after;

  // The columns are read by position below. Twelve stand here as 0 to 11, describedFields must
  // give five, 12 to 16, and the key columns follow from 17.
  std::string sql = std::string("SELECT c.id, ") + dialect.callStart + ", c.duration_s, " + dialect.extension +
                    ", e.name, e.department, " + dialect.dialedNumber +
                    ", c.class, c.destination, c.cost_cents, c.site, t.currency, " + dialect.describedFields;
  for (const KeyColumn& column : columns) sql += ", " + column.shown;
  sql += " FROM " + FilteredCalls(store) + " LEFT JOIN " + store.Table("tariffs") + " t ON " + dialect.tariffJoin +
         where.where;
  std::vector<SqlValue> parameters = where.parameters;
  if (!cursor.empty()) {
    // Builds one row comparison, such as (c.call_start, c.id) < (?, ?): an earlier start, or the
    // same start and a lower id. The values go after the filter's own, as their placeholders come
    // later in the SQL.
    const std::vector<std::string> parts = CursorParts(cursor, ShapeOf(columns));
    std::string left = "(";
    std::string right = "(";
    for (size_t i = 0; i < columns.size(); ++i) {
      if (columns[i].text) {
        parameters.emplace_back(parts[i]);
      } else {
        parameters.emplace_back(static_cast<int64_t>(std::stoll(parts[i])));
      }
      left += (i > 0 ? ", " : "") + columns[i].sql;
      right += i > 0 ? ", ?" : "?";
    }
    sql += std::string(where.where.empty() ? " WHERE " : " AND ") + left + ") " + (descending ? "<" : ">") + " " +
           right + ")";
  }
  sql += " ORDER BY ";
  for (size_t i = 0; i < columns.size(); ++i) {
    // All columns run the same way, since a single row comparison cannot express a mixed order.
    sql += (i > 0 ? ", " : "") + columns[i].sql + (descending ? " DESC" : " ASC");
  }
  sql += " LIMIT " + std::to_string(listing.limit + 1);

  ReadQuery statement(store, sql, parameters);
  page = CallPage();
  while (statement.Next()) {
    CallView call;
    call.id = statement.Int(0);
    call.start = statement.Text(1);
    call.duration = statement.Int(2);
    call.extension = statement.Text(3);
    call.name = statement.Text(4);
    call.department = statement.Text(5);
    call.number = MaskedNumber(statement.View(6), where.maskDigits);
    call.callClass = statement.Text(7);
    call.destination = statement.Text(8);
    if (!statement.IsNull(9)) call.costCents = statement.Int(9);
    call.site = statement.Text(10);
    call.currency = statement.Text(11);
    call.direction = statement.Text(12);
    call.trunk = statement.OptionalText(13);
    call.callerNumber = statement.OptionalText(14);
    call.accountCode = statement.OptionalText(15);
    call.pbxCostCents = statement.OptionalInt(16);
    CursorWriter cursorOf;
    for (size_t i = 0; i < columns.size(); ++i) {
      const int column = 17 + static_cast<int>(i);
      if (columns[i].text) {
        cursorOf.Text(statement.View(column));
      } else {
        cursorOf.Number(statement.Int(column));
      }
    }
    call.cursor = cursorOf.cursor();
    page.calls.push_back(std::move(call));
  }
  // Next returns false at the end and on failure alike; only this tells a short page from a broken
  // read.
  if (!statement.ok()) {
    error = statement.error();
    return false;
  }
  // The extra row asked for by LIMIT shows that more follow. It is dropped before the rows are
  // turned round, while it is still the last one.
  const bool more = page.calls.size() > static_cast<size_t>(listing.limit);
  if (more) page.calls.pop_back();
  // With ids 9 to 1 descending, a limit of 2 and `before` at 5, the query yields 6, 7, 8; 8 is
  // dropped and the page is 7, 6, with a previous page.
  if (backwards) {
    std::reverse(page.calls.begin(), page.calls.end());
    page.hasPrevious = more;
    // A page before a cursor has the cursor's row after it; the last page has nothing after it.
    page.hasNext = !listing.before.empty();
  } else {
    page.hasNext = more;
    page.hasPrevious = !listing.after.empty();
  }
  return true;
}

}  // namespace smdr::host::web
