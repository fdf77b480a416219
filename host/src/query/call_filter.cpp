#include "query/call_filter.h"

namespace smdr::host {

bool IsUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || lead == 0 || i + length > bytes.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

static std::string ByteaHex(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string text = "\\x";
  for (const char c : bytes) {
    text += kHex[static_cast<unsigned char>(c) >> 4];
    text += kHex[static_cast<unsigned char>(c) & 0x0F];
  }
  return text;
}

// "x IN (?, ?, ...)" with one bound value per text.
static std::string InList(const std::string& left, const char* each, const std::vector<std::string>& values,
                          std::vector<SqlValue>& parameters) {
  std::string term = left + " IN (";
  for (size_t i = 0; i < values.size(); ++i) {
    term += i > 0 ? ", " : "";
    term += each;
    parameters.emplace_back(values[i]);
  }
  return term + ")";
}

// The scope, as the last terms of the clause: a site among its sites, a
// department among its departments (a call whose extension the directory
// does not name has none).
template <typename Add>
static void AddScope(const Scope& scope, bool central, const Add& add, std::vector<SqlValue>& parameters) {
  if (!scope.sites.empty()) add(InList("c.site", "?", scope.sites, parameters).c_str());
  if (scope.departments.empty()) return;
  if (central) {
    add(InList("lower(e.department COLLATE \"C\")", "lower(CAST(? AS text) COLLATE \"C\")", scope.departments,
               parameters)
            .c_str());
    return;
  }
  add(InList("e.department COLLATE NOCASE", "?", scope.departments, parameters).c_str());
}

FilterSql WhereClause(const CallFilter& filter, Engine engine) {
  FilterSql sql;
  auto add = [&sql](const char* term) { sql.where += sql.where.empty() ? " WHERE " : " AND "; sql.where += term; };
  const bool central = engine == Engine::kPostgres;
  if (!filter.sinceStart.empty()) {
    add("c.call_start >= ?");
    sql.parameters.emplace_back(filter.sinceStart);
  }
  if (!filter.untilStart.empty()) {
    add("c.call_start <= ?");
    sql.parameters.emplace_back(filter.untilStart);
  }
  if (!filter.site.empty()) {
    add("c.site = ?");
    sql.parameters.emplace_back(filter.site);
  }
  if (!filter.extension.empty()) {
    // The central store keeps UTF-8 text, and beside it the bytes of an
    // extension that is not UTF-8.
    if (!central) {
      add("c.extension = ?");
      sql.parameters.emplace_back(filter.extension);
    } else if (IsUtf8(filter.extension)) {
      // In the collation of calls_by_extension, so that it serves the filter.
      add("c.extension COLLATE \"C\" = ? AND c.extension_bytes IS NULL");
      sql.parameters.emplace_back(filter.extension);
    } else {
      add("c.extension_bytes = CAST(? AS bytea)");
      sql.parameters.emplace_back(ByteaHex(filter.extension));
    }
  }
  if (!filter.department.empty()) {
    // Whatever the letter case of A to Z ("sales" is Sales), the same in
    // both engines: PostgreSQL's lower() under "C" folds those letters only.
    add(central ? "lower(e.department COLLATE \"C\") = lower(CAST(? AS text) COLLATE \"C\")"
                : "e.department = ? COLLATE NOCASE");
    sql.parameters.emplace_back(filter.department);
  }
  if (!filter.numberPrefix.empty()) {
    // As bytes, so that neither a pattern character nor an encoding can
    // change what matches (a prefix is digits, * and #: ASCII).
    if (central) {
      add("starts_with(c.dialed_number, ?)");
      sql.parameters.emplace_back(filter.numberPrefix);
    } else {
      add("substr(CAST(c.dialed_number AS BLOB), 1, length(CAST(? AS BLOB))) = CAST(? AS BLOB)");
      sql.parameters.emplace_back(filter.numberPrefix);
      sql.parameters.emplace_back(filter.numberPrefix);
    }
  }
  if (!filter.callClass.empty()) {
    add("c.class = ?");
    sql.parameters.emplace_back(filter.callClass);
  }
  if (filter.minCostCents) {
    add("c.cost_cents >= ?");
    sql.parameters.emplace_back(*filter.minCostCents);
  }
  if (filter.minDurationSeconds) {
    add("c.duration_s >= ?");
    sql.parameters.emplace_back(*filter.minDurationSeconds);
  }
  AddScope(filter.scope, central, add, sql.parameters);
  sql.maskDigits = filter.scope.maskDigits;
  return sql;
}

bool NeedsDirectory(const CallFilter& filter) { return !filter.department.empty() || !filter.scope.departments.empty(); }

}  // namespace smdr::host
