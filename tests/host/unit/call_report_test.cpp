/*
 * Checks the figures and row order of the call reports, the top destinations and the report
 * context. Each test first fills a fresh database with directory entries, tariffs and calls, then
 * reads it back through store_, so the expected numbers depend on nothing but the rows it added.
 * Load and Keys serve the grouped reports, while LoadTopDestinations and LoadReportContext are
 * called directly. The same CallFilter type narrows all three, and costs are whole cents
 * throughout, with unrated calls counted apart.
 */
#include "query/call_report.h"

#include <gtest/gtest.h>

#include <vector>

#include "call_db_fixture.h"
#include "query/report_context.h"
#include "query/top_destinations.h"

namespace smdr::host {
namespace {

class CallReportTest : public CallDbTest {
 protected:
  // A failed load is recorded but does not stop the test, which goes on with whatever the report
  // holds; tests that index rows check the count first where a wrong one would read past the end.
  CallReport Load(ReportGrouping grouping, const CallFilter& filter = {}) {
    CallReport report;
    std::string error;
    EXPECT_TRUE(LoadCallReport(*store_, filter, grouping, report, error)) << error;
    return report;
  }
  // Keeps the order of the rows, so comparing the keys tests the sorting too.
  static std::vector<std::string> Keys(const CallReport& report) {
    std::vector<std::string> keys;
    for (const ReportRow& row : report.rows) keys.push_back(row.key);
    return keys;
  }
};

TEST_F(CallReportTest, ExtensionsThatAreNumbersSortByValueAndTextAfterThem) {
  // The long number does not fit a 64-bit integer, yet must sort by value after 1101. 0201 and 201
  // have the same value but remain two rows, and *7 comes before A12 as text.
  for (const char* extension : {"1101", "201", "A12", "0201", "99", "20", "100000000000000000000", "*7"}) {
    AddCall({.extension = extension});
  }
  EXPECT_EQ(Keys(Load(ReportGrouping::kExtension)),
            (std::vector<std::string>{"20", "99", "0201", "201", "1101", "100000000000000000000", "*7", "A12"}));
}

TEST_F(CallReportTest, TotalsAreTheExactSumOfTheRows) {
  Exec("INSERT INTO extensions VALUES ('201', 'Ana', 'Sales'), ('202', 'Ivo', 'Sales'), ('203', 'Eva', 'Support')");
  AddCall({.durationSeconds = 61, .extension = "201", .pulses = 3, .costCents = 101});
  AddCall({.durationSeconds = 7, .extension = "201", .pulses = 1, .costCents = 100});
  AddCall({.durationSeconds = 100, .extension = "202", .pulses = 2, .costCents = 1});
  // An unrated call adds to the calls and seconds but not to the divisor of the average: Sales has
  // 4 calls and 202 cents, divided by the 3 rated ones.
  AddCall({.durationSeconds = 9, .extension = "202", .pulses = 0});  // unrated
  AddCall({.durationSeconds = 30, .extension = "203", .costCents = 333});
  AddCall({.durationSeconds = 44, .extension = "777", .costCents = 5});  // not in the directory
  struct Expected {
    std::string key;
    int64_t calls, seconds, cents, unrated;
    std::optional<int64_t> average;
  };
  // The seconds of Sales are 61 + 7 + 100 + 9 = 177. "(no department)" comes last even though its
  // bracket would sort before the letters.
  const std::vector<Expected> expected = {
      {"Sales", 4, 177, 202, 1, 67},  // 202 / 3 = 67.33
      {"Support", 1, 30, 333, 0, 333},
      {"(no department)", 1, 44, 5, 0, 5},
  };
  const CallReport report = Load(ReportGrouping::kDepartment);
  ASSERT_EQ(report.rows.size(), expected.size());
  // Added up from the rows, to be compared with the totals the report gives on its own.
  ReportRow sum;
  for (size_t i = 0; i < expected.size(); ++i) {
    const ReportRow& row = report.rows[i];
    EXPECT_EQ(row.key, expected[i].key);
    EXPECT_EQ(row.calls, expected[i].calls) << row.key;
    EXPECT_EQ(row.durationSeconds, expected[i].seconds) << row.key;
    EXPECT_EQ(row.costCents, expected[i].cents) << row.key;
    EXPECT_EQ(row.unratedCalls, expected[i].unrated) << row.key;
    EXPECT_EQ(AverageCostCents(row), expected[i].average) << row.key;
    sum.calls += row.calls;
    sum.durationSeconds += row.durationSeconds;
    sum.pulses += row.pulses;
    sum.costCents += row.costCents;
    sum.unratedCalls += row.unratedCalls;
  }
  EXPECT_EQ(report.totals.calls, sum.calls);
  EXPECT_EQ(report.totals.pulses, sum.pulses);
  EXPECT_EQ(report.totals.costCents, sum.costCents);
  EXPECT_EQ(report.totals.unratedCalls, sum.unratedCalls);
  EXPECT_EQ(report.totals.durationSeconds, sum.durationSeconds);
  // Fixed figures as well, because rows and totals that were wrong in the same way would still
  // agree with each other.
  EXPECT_EQ(report.totals.pulses, 8);
  EXPECT_EQ(report.totals.costCents, 540);
  EXPECT_EQ(report.totals.unratedCalls, 1);
  // The average comes from the summed cents and rated calls; averaging the row averages 67, 333
  // and 5 would give 135 instead.
  EXPECT_EQ(AverageCostCents(report.totals), 108);  // 540 / 5

  const CallReport byExtension = Load(ReportGrouping::kExtension, {.department = "Sales"});
  ASSERT_EQ(byExtension.rows.size(), 2u);
  EXPECT_EQ(byExtension.rows[0].name, "Ana");
  EXPECT_EQ(byExtension.rows[1].department, "Sales");
  EXPECT_EQ(byExtension.totals.calls, 4);
  // 777 is the highest extension number here and so the last row; having no directory entry, it
  // gets the placeholder department.
  EXPECT_EQ(Load(ReportGrouping::kExtension).rows.back().department, kNoDepartment);
}

TEST_F(CallReportTest, DaysHoursClassesAndDestinationsGroupTheirCalls) {
  AddCall({.start = "2008-01-02 09:15:00", .destination = "Zagreb", .callClass = "national", .costCents = 10});
  AddCall({.start = "2008-01-02 10:00:00", .destination = "Zagreb", .callClass = "national", .costCents = 10});
  // Shares hour 09 with the first call although the day differs, so grouping by hour adds up calls
  // across days.
  AddCall({.start = "2008-01-03 09:59:59", .destination = "Mobile", .callClass = "mobile", .costCents = 20});
  // Has neither a class nor a destination, so it falls into the placeholder row, which sorts after
  // the named ones.
  AddCall({.start = "2008-01-03 00:30:00"});
  const struct {
    ReportGrouping grouping;
    std::vector<std::string> keys;
    std::vector<int64_t> calls;
  } cases[] = {
      {ReportGrouping::kDay, {"2008-01-02", "2008-01-03"}, {2, 2}},
      {ReportGrouping::kHour, {"00", "09", "10"}, {1, 2, 1}},
      {ReportGrouping::kClass, {"mobile", "national", kNoClass}, {1, 2, 1}},
      {ReportGrouping::kDestination, {"Mobile", "Zagreb", kNoDestination}, {1, 2, 1}},
  };
  // Every grouping must account for all four calls, the one without class and destination
  // included.
  for (const auto& testCase : cases) {
    const CallReport report = Load(testCase.grouping);
    std::vector<int64_t> calls;
    for (const ReportRow& row : report.rows) calls.push_back(row.calls);
    EXPECT_EQ(Keys(report), testCase.keys) << GroupingName(testCase.grouping);
    EXPECT_EQ(calls, testCase.calls) << GroupingName(testCase.grouping);
    EXPECT_EQ(report.totals.calls, 4) << GroupingName(testCase.grouping);
  }
}

TEST_F(CallReportTest, OverSeveralSitesAnExtensionIsEachSitesOwn) {
  // The directory entry names no site, so 201 shows as Ana at both sites while its calls stay in
  // separate rows.
  Exec("INSERT INTO extensions VALUES ('201', 'Ana', 'Management')");
  AddCall({.site = "zagreb", .durationSeconds = 60, .extension = "201", .costCents = 10, .tariffId = 1});
  // Same site and extension as the call above but another tariff: both must land in one row of 60
  // + 30 = 90 seconds and 10 + 5 = 15 cents.
  AddCall({.site = "zagreb", .durationSeconds = 30, .extension = "201", .costCents = 5, .tariffId = 2});
  AddCall({.site = "zagreb", .durationSeconds = 5, .extension = "1101"});
  AddCall({.site = "split", .durationSeconds = 7, .extension = "201", .costCents = 1, .tariffId = 1});
  AddCall({.site = "split", .durationSeconds = 9, .extension = "99"});
  struct Expected {
    std::string site, key;
    int64_t calls, seconds, cents;
  };
  const struct {
    CallFilter filter;
    // Follows the sites of the picked calls, not whether the filter names one: extension 99 has
    // calls at split alone, so it is false there without a site filter.
    bool perSite;
    std::vector<Expected> rows;
  } cases[] = {
      // By site, then extensions by their value; a tariff change splits no row.
      {{}, true, {{"split", "99", 1, 9, 0}, {"split", "201", 1, 7, 1}, {"zagreb", "201", 2, 90, 15},
                  {"zagreb", "1101", 1, 5, 0}}},
      // One site: the rows of a database of that site alone.
      {{.site = "zagreb"}, false, {{"zagreb", "201", 2, 90, 15}, {"zagreb", "1101", 1, 5, 0}}},
      {{.extension = "201"}, true, {{"split", "201", 1, 7, 1}, {"zagreb", "201", 2, 90, 15}}},
      {{.extension = "99"}, false, {{"split", "99", 1, 9, 0}}},
  };
  for (const auto& testCase : cases) {
    const CallReport report = Load(ReportGrouping::kExtension, testCase.filter);
    EXPECT_EQ(report.perSite, testCase.perSite) << testCase.filter.site << testCase.filter.extension;
    // ASSERT, because the loop below indexes testCase.rows by the rows of the report.
    ASSERT_EQ(report.rows.size(), testCase.rows.size());
    for (size_t i = 0; i < report.rows.size(); ++i) {
      const ReportRow& row = report.rows[i];
      const Expected& expected = testCase.rows[i];
      EXPECT_EQ(row.site + " " + row.key, expected.site + " " + expected.key);
      EXPECT_EQ(row.calls, expected.calls) << row.site << " " << row.key;
      EXPECT_EQ(row.durationSeconds, expected.seconds) << row.site << " " << row.key;
      EXPECT_EQ(row.costCents, expected.cents) << row.site << " " << row.key;
      EXPECT_EQ(row.name, row.key == "201" ? "Ana" : "") << row.site << " " << row.key;
    }
  }
  const CallReport bySite = Load(ReportGrouping::kSite);
  EXPECT_EQ(Keys(bySite), (std::vector<std::string>{"split", "zagreb"}));
  EXPECT_EQ(bySite.rows[0].calls, 2);
  EXPECT_EQ(bySite.rows[1].costCents, 15);
  EXPECT_EQ(bySite.totals.calls, 5);
  // With the site itself as the key, the rows need no further split by site, even though two sites
  // are present.
  EXPECT_FALSE(bySite.perSite);
  EXPECT_EQ(GroupingNamed("site"), ReportGrouping::kSite);
  // Departments stay one row whatever the site.
  EXPECT_EQ(Load(ReportGrouping::kDepartment, {.extension = "201"}).rows.size(), 1u);
}

TEST_F(CallReportTest, TopNumbersBreakTiesByCountThenByNumber) {
  // 1101 and 201 tie on cost and count; 55 ties on cost with fewer calls.
  AddCall({.durationSeconds = 10, .dialedNumber = "1101", .costCents = 50});
  // With the call before it, 1101 has 2 calls, 20 seconds and 100 cents.
  AddCall({.durationSeconds = 10, .dialedNumber = "1101", .costCents = 50});
  AddCall({.durationSeconds = 10, .dialedNumber = "201", .costCents = 60});
  // 201 also reaches 2 calls and 100 cents, but 510 seconds.
  AddCall({.durationSeconds = 500, .dialedNumber = "201", .costCents = 40});
  AddCall({.durationSeconds = 10, .dialedNumber = "55", .costCents = 100});
  AddCall({.durationSeconds = 10, .dialedNumber = "9"});
  const struct {
    DestinationOrder order;
    int64_t limit;
    std::vector<std::string> numbers;
  } cases[] = {
      {DestinationOrder::kCost, 10, {"201", "1101", "55", "9"}},
      {DestinationOrder::kCount, 10, {"201", "1101", "9", "55"}},
      {DestinationOrder::kDuration, 10, {"201", "1101", "9", "55"}},
      {DestinationOrder::kCount, 1, {"201"}},
  };
  for (const auto& testCase : cases) {
    std::vector<DestinationRow> rows;
    std::string error;
    ASSERT_TRUE(LoadTopDestinations(*store_, {}, testCase.order, testCase.limit, rows, error)) << error;
    std::vector<std::string> numbers;
    for (const DestinationRow& row : rows) numbers.push_back(row.dialedNumber);
    EXPECT_EQ(numbers, testCase.numbers) << static_cast<int>(testCase.order);
  }
}

TEST_F(CallReportTest, ContextNamesTheSitesAndTariffsBehindTheCosts) {
  Exec("INSERT INTO tariffs VALUES (1, 'old.csv', 'aa', '2026-01-01T00:00:00Z', 'EUR'),"
       " (2, 'new.csv', 'bb', '2026-06-01T00:00:00Z', 'EUR'), (3, 'usd.csv', 'cc', '2026-07-01T00:00:00Z', 'USD')");
  // The earliest call uses tariff 2, so the expected {1, 2} shows that tariffs are listed by id
  // and not by first use.
  AddCall({.site = "hq", .start = "2008-01-01 10:00:00", .costCents = 5, .tariffId = 2});
  AddCall({.site = "branch", .start = "2008-01-02 10:00:00", .costCents = 5, .tariffId = 1});
  AddCall({.site = "hq", .start = "2008-01-03 10:00:00", .costCents = 5, .tariffId = 3});
  const struct {
    CallFilter filter;
    std::vector<std::string> sites;
    std::vector<int64_t> tariffs;
    std::string currency;
  } cases[] = {
      {{.untilStart = "2008-01-02 23:59:59"}, {"branch", "hq"}, {1, 2}, "EUR"},
      {{.site = "hq"}, {"hq"}, {2, 3}, ""},  // two currencies: no single one
      {{.sinceStart = "2009-01-01 00:00:00"}, {}, {}, ""},
  };
  for (const auto& testCase : cases) {
    ReportContext context;
    std::string error;
    ASSERT_TRUE(LoadReportContext(*store_, testCase.filter, context, error)) << error;
    std::vector<int64_t> tariffs;
    for (const TariffUse& tariff : context.tariffs) tariffs.push_back(tariff.id);
    EXPECT_EQ(context.sites, testCase.sites);
    EXPECT_EQ(tariffs, testCase.tariffs);
    EXPECT_EQ(context.Currency(), testCase.currency);
  }
}

}  // namespace
}  // namespace smdr::host
