#include "web/call_listing.h"

#include <algorithm>

#include "web/statement.h"

namespace smdr::host::web {

namespace {

struct KeyColumn {
  const char* sql;
  bool text;
};

// Every order ends with the id, so that a key names one row. The leading
// columns follow the indexes (calls_by_start, calls_by_extension).
std::vector<KeyColumn> KeyColumns(SortKey key) {
  switch (key) {
    case SortKey::kStart: return {{"c.call_start", true}, {"c.id", false}};
    case SortKey::kDuration: return {{"c.duration_s", false}, {"c.id", false}};
    case SortKey::kExtension: return {{"c.extension", true}, {"c.call_start", true}, {"c.id", false}};
    case SortKey::kNumber: return {{"c.dialed_number", true}, {"c.id", false}};
    case SortKey::kCost: return {{"COALESCE(c.cost_cents, -1)", false}, {"c.id", false}};
  }
  return {};
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Cursor parts: text values as lowercase hex, numbers in decimal, '.' between.
std::vector<std::string> SplitCursor(const std::string& cursor) {
  std::vector<std::string> parts;
  size_t from = 0;
  while (true) {
    const size_t dot = cursor.find('.', from);
    parts.push_back(cursor.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
    if (dot == std::string::npos) return parts;
    from = dot + 1;
  }
}

std::string HexDecode(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    auto value = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    bytes += static_cast<char>(value(hex[i]) * 16 + value(hex[i + 1]));
  }
  return bytes;
}

void AppendHex(std::string& out, std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
  }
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
  const std::vector<KeyColumn> columns = KeyColumns(key);
  const std::vector<std::string> parts = SplitCursor(cursor);
  if (parts.size() != columns.size()) return false;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (columns[i].text) {
      if (part.size() % 2 != 0 || !std::all_of(part.begin(), part.end(), IsHex)) return false;
      continue;
    }
    const size_t digitsFrom = !part.empty() && part[0] == '-' ? 1 : 0;
    if (part.size() == digitsFrom || part.size() - digitsFrom > 18) return false;
    if (!std::all_of(part.begin() + static_cast<long>(digitsFrom), part.end(),
                     [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
  }
  return true;
}

bool FetchCallPage(sqlite3* db, const FilterSql& where, const Listing& listing, CallPage& page, std::string& error) {
  const std::vector<KeyColumn> columns = KeyColumns(listing.sort);
  // Backwards (a page before a key, or the last page) reads in the opposite
  // order and turns the rows round afterwards.
  const bool backwards = !listing.before.empty() || listing.last;
  const bool descending = listing.descending != backwards;
  const std::string& cursor = backwards ? listing.before : listing.after;

  std::string sql =
      "SELECT c.id, c.call_start, c.duration_s, c.extension, e.name, e.department, c.dialed_number,"
      " c.class, c.destination, c.cost_cents, c.site, t.currency";
  for (const KeyColumn& column : columns) sql += std::string(", ") + column.sql;
  sql += " FROM calls c LEFT JOIN extensions e ON e.extension = c.extension"
         " LEFT JOIN tariffs t ON t.id = c.tariff_id" + where.where;
  std::vector<SqlValue> parameters = where.parameters;
  if (!cursor.empty()) {
    const std::vector<std::string> parts = SplitCursor(cursor);
    std::string left = "(";
    std::string right = "(";
    for (size_t i = 0; i < columns.size(); ++i) {
      if (columns[i].text) {
        parameters.emplace_back(HexDecode(parts[i]));
      } else {
        parameters.emplace_back(static_cast<int64_t>(std::stoll(parts[i])));
      }
      left += std::string(i > 0 ? ", " : "") + columns[i].sql;
      right += i > 0 ? ", ?" : "?";
    }
    sql += std::string(where.where.empty() ? " WHERE " : " AND ") + left + ") " + (descending ? "<" : ">") + " " +
           right + ")";
  }
  sql += " ORDER BY ";
  for (size_t i = 0; i < columns.size(); ++i) {
    sql += std::string(i > 0 ? ", " : "") + columns[i].sql + (descending ? " DESC" : " ASC");
  }
  sql += " LIMIT " + std::to_string(listing.limit + 1);

  Statement statement(db, sql);
  statement.BindAll(parameters);
  page = CallPage();
  while (statement.Step()) {
    CallView call;
    call.id = statement.Int(0);
    call.start = statement.Text(1);
    call.duration = statement.Int(2);
    call.extension = statement.Text(3);
    call.name = statement.Text(4);
    call.department = statement.Text(5);
    call.number = statement.Text(6);
    call.callClass = statement.Text(7);
    call.destination = statement.Text(8);
    if (!statement.IsNull(9)) call.costCents = statement.Int(9);
    call.site = statement.Text(10);
    call.currency = statement.Text(11);
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) call.cursor += '.';
      const int column = 12 + static_cast<int>(i);
      if (columns[i].text) {
        AppendHex(call.cursor, statement.Text(column));
      } else {
        call.cursor += std::to_string(statement.Int(column));
      }
    }
    page.calls.push_back(std::move(call));
  }
  if (!statement.ok()) {
    error = sqlite3_errmsg(db);
    return false;
  }
  const bool more = page.calls.size() > static_cast<size_t>(listing.limit);
  if (more) page.calls.pop_back();
  if (backwards) {
    std::reverse(page.calls.begin(), page.calls.end());
    page.hasPrevious = more;
    page.hasNext = !listing.before.empty();
  } else {
    page.hasNext = more;
    page.hasPrevious = !listing.after.empty();
  }
  return true;
}

}  // namespace smdr::host::web
