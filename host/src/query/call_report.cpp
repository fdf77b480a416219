/*
 * Sums calls into report rows, mostly in SQL and finally here. The query groups more finely than
 * the report, by site and tariff as well as by the key, so a key can arrive as several
 * neighbouring rows, which LoadCallReport() merges. Each fetched row is also added to the totals
 * and its site and tariff noted, so rows, totals and header all describe the same calls. The merge
 * looks only at the last row kept and therefore depends on the query's ORDER BY.
 */
#include "query/call_report.h"

#include "query/money.h"
#include "query/number_order.h"
#include "query/sql_dialect.h"

namespace smdr::host {

const char* GroupingName(ReportGrouping grouping) {
  switch (grouping) {
    case ReportGrouping::kExtension: return "extension";
    case ReportGrouping::kDepartment: return "department";
    case ReportGrouping::kDestination: return "destination";
    case ReportGrouping::kClass: return "class";
    case ReportGrouping::kDay: return "day";
    case ReportGrouping::kHour: return "hour";
    case ReportGrouping::kSite: return "site";
  }
  return "extension";
}

// Matches the exact word, letter case included. A new grouping has to be added to this list as
// well as to GroupingName(), or its word is not recognised.
std::optional<ReportGrouping> GroupingNamed(const std::string& name) {
  for (const ReportGrouping grouping :
       {ReportGrouping::kExtension, ReportGrouping::kDepartment, ReportGrouping::kDestination, ReportGrouping::kClass,
        ReportGrouping::kDay, ReportGrouping::kHour, ReportGrouping::kSite}) {
    if (name == GroupingName(grouping)) return grouping;
  }
  return std::nullopt;
}

// What a row is: the expression grouped by, and the text it is ordered by
// (the extension's bytes are grouped, its text ordered).
struct GroupKey {
  std::string key;
  // Goes into ORDER BY only; for an extension it is an aggregate, since the text is not itself
  // what is grouped by.
  std::string order;
};

static GroupKey KeyOf(ReportGrouping grouping, const SqlDialect& dialect) {
  switch (grouping) {
    case ReportGrouping::kExtension: return {dialect.extension, "MAX(c.extension)"};
    case ReportGrouping::kDepartment: return {"e.department", "e.department"};
    case ReportGrouping::kDestination: return {"c.destination", "c.destination"};
    case ReportGrouping::kClass: return {"c.class", "c.class"};
    case ReportGrouping::kDay: return {dialect.callDate, dialect.callDate};
    case ReportGrouping::kHour: return {dialect.startHour, dialect.startHour};
    case ReportGrouping::kSite: return {"c.site", "c.site"};
  }
  return {dialect.extension, "MAX(c.extension)"};
}

static const char* MissingLabel(ReportGrouping grouping) {
  switch (grouping) {
    case ReportGrouping::kDepartment: return kNoDepartment;
    case ReportGrouping::kDestination: return kNoDestination;
    case ReportGrouping::kClass: return kNoClass;
    case ReportGrouping::kExtension:
    case ReportGrouping::kDay:
    case ReportGrouping::kHour:
    case ReportGrouping::kSite: return "";
  }
  return "";
}

// Unrated calls are left out of the divisor: 4 calls, 2 of them unrated, costing 101 cents give
// 101 / 2 = 50.5, so 51. Without a rated call there is nothing to divide by.
std::optional<int64_t> AverageCostCents(const ReportRow& row) {
  const int64_t rated = row.calls - row.unratedCalls;
  if (rated <= 0) return std::nullopt;
  return AverageHalfUp(row.costCents, rated);
}

// Adds the figures only; the key, site, name and department of `sum` stay as they are.
static void AddTo(ReportRow& sum, const ReportRow& row) {
  sum.calls += row.calls;
  sum.durationSeconds += row.durationSeconds;
  sum.pulses += row.pulses;
  sum.costCents += row.costCents;
  sum.unratedCalls += row.unratedCalls;
}

bool LoadCallReport(StoreReader& store, const CallFilter& filter, ReportGrouping grouping, CallReport& report,
                    std::string& error, ReportContext* context) {
  const Engine engine = store.engine();
  const SqlDialect& dialect = DialectOf(engine);
  const GroupKey key = KeyOf(grouping, dialect);
  const FilterSql where = WhereClause(filter, engine);
  const bool byExtension = grouping == ReportGrouping::kExtension;
  // Grouped by site and tariff too, so that the header's sites and tariffs
  // need no second pass; a key's rows come together and are summed here,
  // an extension's only within its site. The directory has one entry per
  // extension of a site, so MAX() is it.
  const std::string storeKey = DialectOf(engine).storeKey;
  // COUNT(c.cost_cents) skips NULLs, so 5 calls of which 3 have a cost give 5 - 3 = 2 unrated
  // ones. The loop below reads the columns by position, the site as 8, the tariff as 9 and the
  // store's key as 10.
  const std::string sql = "SELECT " + key.key + ", MAX(e.name), MAX(e.department), COUNT(*), SUM(c.duration_s)," +
                          " SUM(c.pulses), SUM(c.cost_cents), COUNT(*) - COUNT(c.cost_cents), c.site, c.tariff_id, " +
                          storeKey + " FROM " + FilteredCalls(store) + where.where + " GROUP BY " + key.key +
                          ", c.site, c.tariff_id, " + storeKey + " ORDER BY " +
                          (byExtension ? "c.site" + std::string(dialect.byteOrder) + ", " : "") +
                          NumbersAsNumbers(key.order, engine);
  ReadQuery rows(store, sql, where.parameters);
  // Emptied before the rows are read; after a failed read it holds only part of the sums and is
  // not to be shown.
  report = CallReport{};
  report.grouping = grouping;
  report.totals.key = "Total";
  std::vector<SiteTariff> used;
  // Tells a missing key from a real one spelled like its label: a department named "(no
  // department)" keeps a row of its own.
  bool previousNull = false;
  while (rows.Next()) {
    ReportRow row;
    const bool isNull = rows.IsNull(0);
    row.key = isNull ? MissingLabel(grouping) : rows.Text(0);
    if (byExtension) {
      row.site = rows.Text(8);
      row.name = rows.Text(1);
      row.department = rows.OptionalText(2).value_or(kNoDepartment);
      // Rows come ordered by site here, so comparing with the last one is enough to notice a
      // second site.
      if (!report.rows.empty() && report.rows.back().site != row.site) report.perSite = true;
    }
    row.calls = rows.Int(3);
    row.durationSeconds = rows.Int(4);
    row.pulses = rows.Int(5);
    row.costCents = rows.Int(6);
    row.unratedCalls = rows.Int(7);
    // One entry per fetched row, so the same site and tariff can be in the list many times.
    used.push_back({rows.Text(8), rows.OptionalInt(9), rows.Text(10)});
    AddTo(report.totals, row);
    // Extension 201 with 3 calls under one tariff and 2 under another arrives twice and becomes
    // one row of 5 calls. In the other groupings row.site stays empty, so the same day or class of
    // different sites is merged too.
    if (!report.rows.empty() && previousNull == isNull && report.rows.back().key == row.key &&
        report.rows.back().site == row.site) {
      AddTo(report.rows.back(), row);
      continue;
    }
    previousNull = isNull;
    report.rows.push_back(std::move(row));
  }
  if (!rows.ok()) {
    error = "cannot read the calls: " + rows.error();
    return false;
  }
  // Without a context the tariffs are not looked up at all.
  if (context == nullptr) return true;
  return LoadTariffsUsed(store, used, *context, error);
}

}  // namespace smdr::host
