// A reader's scope in the SQL the query layer builds, on a real SQLite
// database: departments through the directory in any letter case, sites,
// numbers masked as the rows are read; and the day a retention counts back to.
#include "query/scope.h"

#include <gtest/gtest.h>

#include <vector>

#include "call_db_fixture.h"
#include "dates/civil_day.h"
#include "dates/iso_date.h"
#include "query/call_list.h"
#include "query/call_totals.h"
#include "query/number_mask.h"
#include "query/rejected_list.h"
#include "query/top_destinations.h"

namespace smdr::host {
namespace {

// Digits are counted from the end, and * and # are passed over without using up the count: in 12#3
// with 2 hidden, the 3 and the 2 become X and the # between them stays, giving 1X#X. A count of
// zero or below hides nothing, and one above the number's digits hides them all.
TEST(MaskedNumber, TheLastDigitsBecomeXAndNothingElseChanges) {
  const struct {
    const char* number;
    int digits;
    const char* shown;
  } cases[] = {
      {"0912345678", 3, "0912345XXX"},
      {"0912345678", 0, "0912345678"},
      {"0912345678", -2, "0912345678"},
      {"0912345678", 10, "XXXXXXXXXX"},
      {"0912345678", 12, "XXXXXXXXXX"},
      {"112", 3, "XXX"},
      {"*21#0991234", 4, "*21#099XXXX"},
      {"0991234#", 3, "0991XXX#"},  // a closing # is no digit and stays
      {"12#3", 2, "1X#X"},
      {"", 3, ""},
      {"#*", 2, "#*"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskedNumber(c.number, c.digits), c.shown) << c.number << " / " << c.digits;
}

// When the target month is shorter than the day asked for, the result is that month's last day and
// does not run into the next month: 13 months before 2026-05-31 falls in April 2025, hence
// 2025-04-30. The two cases of 31 March differ by the leap year.
TEST(MonthsBefore, TheSameDayOrTheMonthsLastDay) {
  const struct {
    const char* today;
    int months;
    const char* day;
  } cases[] = {
      {"2026-05-15", 1, "2026-04-15"},   {"2026-05-15", 12, "2025-05-15"}, {"2026-05-15", 36, "2023-05-15"},
      {"2026-01-10", 1, "2025-12-10"},   {"2026-03-31", 1, "2026-02-28"},  {"2024-03-31", 1, "2024-02-29"},
      {"2026-05-31", 13, "2025-04-30"},  {"2026-05-15", 0, "2026-05-15"},  {"2026-12-01", 24, "2024-12-01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsoDateText(MonthsBefore(*ParseIsoDate(c.today), c.months)), c.day) << c.today << " - " << c.months;
  }
}

class ScopeTest : public CallDbTest {
 protected:
  // Runs one filter through the list and the totals, so a case that uses it also checks that both
  // reads apply the scope alike. The ids come back in the list's order, which the expected vectors
  // rely on.
  std::vector<int64_t> Picked(const CallFilter& filter) {
    std::vector<int64_t> ids;
    std::string error;
    EXPECT_TRUE(ForEachCall(*store_, filter, CallPage{}, [&ids](const CallListRow& row) {
      ids.push_back(row.id);
      return true;
    }, error)) << error;
    CallTotals totals;
    EXPECT_TRUE(LoadCallTotals(*store_, filter, totals, error)) << error;
    EXPECT_EQ(totals.calls, static_cast<int64_t>(ids.size())) << "the totals and the list disagree";
    return ids;
  }
};

TEST_F(ScopeTest, DepartmentsAndSitesNarrowEveryReadToExactlyTheirCalls) {
  Exec("INSERT INTO extensions VALUES ('201', 'Ana', 'Sales'), ('202', 'Ivo', 'Support'), ('203', 'Eva', 'sales')");
  const int64_t a = AddCall({.site = "hq", .extension = "201"});
  const int64_t b = AddCall({.site = "hq", .extension = "202"});
  const int64_t c = AddCall({.site = "branch", .extension = "201"});
  const int64_t d = AddCall({.site = "branch", .extension = "203"});
  // Without a directory row the call has no department: it appears when departments are not
  // limited, and drops out even when Sales and Support are both allowed.
  const int64_t e = AddCall({.site = "hq", .extension = "299"});  // not in the directory
  // A filter and a scope must both hold: extension 201 alone would pick a and c, and the branch
  // scope leaves c. Empty lists in a scope set no limit. Pasted into the SQL, the quoted site's OR
  // could let other sites' calls through; as a bound value it is just a name no call has.
  const struct {
    const char* what;
    CallFilter filter;
    std::vector<int64_t> expected;
  } cases[] = {
      {"no scope: every call", {}, {a, b, c, d, e}},
      {"a department, in any letter case", {.scope = {.departments = {"SALES"}}}, {a, c, d}},
      {"two departments", {.scope = {.departments = {"Sales", "Support"}}}, {a, b, c, d}},
      {"a department nobody has", {.scope = {.departments = {"Nobody"}}}, {}},
      {"a site", {.scope = {.sites = {"branch"}}}, {c, d}},
      {"two sites", {.scope = {.sites = {"branch", "hq"}}}, {a, b, c, d, e}},
      {"a site's department", {.scope = {.departments = {"Sales"}, .sites = {"hq"}}}, {a}},
      {"a filter inside the scope", {.extension = "201", .scope = {.sites = {"branch"}}}, {c}},
      {"a filter of another site stays empty", {.site = "hq", .scope = {.sites = {"branch"}}}, {}},
      {"a department filter beyond the scope stays empty",
       {.department = "Support", .scope = {.departments = {"Sales"}}}, {}},
      {"a site name with a quote is bound, not written", {.scope = {.sites = {"hq' OR '1'='1"}}}, {}},
  };
  for (const auto& testCase : cases) EXPECT_EQ(Picked(testCase.filter), testCase.expected) << testCase.what;
}

TEST_F(ScopeTest, TheMaskHidesTheLastDigitsOfEveryNumberReadAndNothingElse) {
  AddCall({.extension = "201", .dialedNumber = "0912345678", .destination = "Mobile", .callClass = "mobile",
           .costCents = 123});
  AddCall({.extension = "201", .dialedNumber = "0912345678", .costCents = 77});
  CallFilter filter;
  filter.scope.maskDigits = 3;
  std::string error;
  std::vector<CallListRow> rows;
  ASSERT_TRUE(ForEachCall(*store_, filter, CallPage{}, [&rows](const CallListRow& row) {
    rows.push_back(row);
    return true;
  }, error));
  ASSERT_EQ(rows.size(), 2u);
  // Only the first call added has a destination, so these checks also fix that it is listed first.
  EXPECT_EQ(rows[0].dialedNumber, "0912345XXX");
  EXPECT_EQ(rows[0].destination.value_or(""), "Mobile");
  EXPECT_EQ(rows[0].costCents.value_or(0), 123);
  std::vector<DestinationRow> top;
  ASSERT_TRUE(LoadTopDestinations(*store_, filter, DestinationOrder::kCount, 10, top, error));
  // Both calls dialled the same number, so they make one row with 2 calls and 123 + 77 = 200
  // cents; the mask must not disturb the sums.
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].dialedNumber, "0912345XXX");
  EXPECT_EQ(top[0].calls, 2);
  EXPECT_EQ(top[0].costCents, 200);
  EXPECT_EQ(WhereClause(filter).maskDigits, 3);
}

// A rejected line is raw text that still holds its digits in full, so a scope that hides digits or
// names departments gets no lines at all, even where its site matches. A site alone narrows them
// as usual.
TEST_F(ScopeTest, RejectedLinesGoOnlyToThoseWhoSeeWholeNumbersOfEveryDepartment) {
  Exec("INSERT INTO rejected (site, source, received_at, reason, log_text, line) VALUES"
       " ('hq', 'file:a', '2026-01-01T00:00:00Z', 'time', 'x', '28/12/99 25:10 07 T013 N 203 4640413'),"
       " ('branch', 'file:b', '2026-01-01T00:00:00Z', 'time', 'x', '28/12/99 25:11 07 T013 N 204 4640414')");
  const struct {
    const char* what;
    Scope scope;
    int64_t lines;
  } cases[] = {
      {"everything", {}, 2},
      {"a site", {.sites = {"branch"}}, 1},
      {"a department", {.departments = {"Sales"}}, 0},
      {"digits hidden", {.maskDigits = 3}, 0},
      {"a site, digits hidden", {.sites = {"hq"}, .maskDigits = 2}, 0},
  };
  for (const auto& c : cases) {
    RejectedFilter filter;
    filter.scope = c.scope;
    // Starts at a value no case expects, so a count that was never written cannot pass for 0.
    int64_t count = -1;
    std::string error;
    ASSERT_TRUE(CountRejected(*store_, filter, count, error)) << error;
    EXPECT_EQ(count, c.lines) << c.what;
    int64_t listed = 0;
    ASSERT_TRUE(ForEachRejectedNewestFirst(*store_, filter, 0, 10, [&listed](const RejectedRow&) {
      ++listed;
      return true;
    }, error));
    EXPECT_EQ(listed, c.lines) << c.what;
  }
}

}  // namespace
}  // namespace smdr::host
