/*
 * Checks which calls a CallFilter picks, from two sides. The CallFilterTest cases run filters
 * through ForEachCall on a real SQLite database and compare the ids that come back. The
 * WhereClause tests need no database: they look at the SQL text and the bound values, with the
 * engine left to its default and with PostgreSQL. Both sides hold to the same rules: an unset
 * field adds no condition, the fields that are set must all match, and a % in a number prefix is
 * an ordinary character.
 */
#include "query/call_filter.h"

#include <gtest/gtest.h>

#include <vector>

#include "call_db_fixture.h"
#include "query/call_list.h"

namespace smdr::host {
namespace {

class CallFilterTest : public CallDbTest {
 protected:
  // Collects the ids in the order ForEachCall hands over the rows, so comparing the vectors checks
  // the order as well as the choice. The callback returns true on each row to keep the walk going.
  std::vector<int64_t> Picked(const CallFilter& filter) {
    std::vector<int64_t> ids;
    std::string error;
    EXPECT_TRUE(ForEachCall(
        *store_, filter, CallPage{},
        [&ids](const CallListRow& row) {
          ids.push_back(row.id);
          return true;
        },
        error))
        << error;
    return ids;
  }
};

struct FilterCase {
  const char* what;
  CallFilter filter;
  std::vector<int64_t> expected;  // ids in start order
};

TEST_F(CallFilterTest, EachFieldPicksExactlyItsCalls) {
  // 'Sales' and 'Sales%' stand side by side so that a department compared as a pattern would show:
  // Sales% would then pick the calls of 201 too. Extensions 203 and 2011, used below, are left out
  // of the directory on purpose of the cases.
  Exec("INSERT INTO extensions VALUES ('201', 'Ana', 'Sales'), ('202', 'Ivo', 'Sales%'), ('1101', 'Eva', 'Support')");
  // a starts one second before midnight and b exactly at it, so a bound of 2008-01-02 00:00:00
  // shows that both ends are inclusive: b is the first call of "since" and the last of "until".
  const int64_t a = AddCall({.start = "2008-01-01 23:59:59", .durationSeconds = 30, .extension = "201",
                             .dialedNumber = "0992052994", .callClass = "mobile", .costCents = 150});
  // The number holds a real percent sign. As a pattern, the prefix 01% would also match 0115 and
  // 0199; taken literally it picks b alone.
  const int64_t b = AddCall({.site = "branch", .start = "2008-01-02 00:00:00", .durationSeconds = 120,
                             .extension = "202", .dialedNumber = "01%5", .callClass = "national", .costCents = 149});
  const int64_t c = AddCall({.start = "2008-01-02 12:00:00", .durationSeconds = 121, .extension = "1101",
                             .dialedNumber = "0115", .costCents = std::nullopt});
  // A cost of 0 is still a rated call, so a minimum of 0 keeps d but drops c and e, whose cost is
  // NULL. As a pattern, the prefix 0_ would match all five numbers.
  const int64_t d = AddCall({.site = "branch", .start = "2008-01-03 08:00:00", .durationSeconds = 5,
                             .extension = "203", .dialedNumber = "0_9", .callClass = "mobile", .costCents = 0});
  // 2011 begins with 201, so it would turn up if the extension were matched as a prefix.
  const int64_t e = AddCall({.start = "2008-01-03 09:00:00", .extension = "2011", .dialedNumber = "0199"});
  // "(no department)" picks nothing although d and e have no directory entry: the filter compares
  // it with stored departments. Letter case is ignored, so sALES finds Sales, but the length still
  // has to match.
  const FilterCase cases[] = {
      {"nothing", {}, {a, b, c, d, e}},
      {"since, inclusive", {.sinceStart = "2008-01-02 00:00:00"}, {b, c, d, e}},
      {"until, inclusive", {.untilStart = "2008-01-02 00:00:00"}, {a, b}},
      {"a day", {.sinceStart = "2008-01-02 00:00:00", .untilStart = "2008-01-02 23:59:59"}, {b, c}},
      {"site", {.site = "branch"}, {b, d}},
      {"extension is exact", {.extension = "201"}, {a}},
      {"department through the directory", {.department = "Sales"}, {a}},
      {"department with a pattern character", {.department = "Sales%"}, {b}},
      {"department nobody has", {.department = "(no department)"}, {}},
      {"department in another letter case", {.department = "sALES"}, {a}},
      {"department in capitals, with a pattern character", {.department = "SALES%"}, {b}},
      {"department with a letter too many", {.department = "Saless"}, {}},
      {"prefix", {.numberPrefix = "01"}, {b, c, e}},
      {"prefix as long as the number", {.numberPrefix = "0115"}, {c}},
      {"prefix longer than the number", {.numberPrefix = "01151"}, {}},
      {"% in a prefix is a percent sign", {.numberPrefix = "01%"}, {b}},
      {"_ in a prefix is an underscore", {.numberPrefix = "0_"}, {d}},
      {"a lone %", {.numberPrefix = "%"}, {}},
      {"class", {.callClass = "mobile"}, {a, d}},
      {"minimum cost, inclusive, unrated left out", {.minCostCents = 149}, {a, b}},
      {"minimum cost zero is every rated call", {.minCostCents = 0}, {a, b, d}},
      {"minimum duration, inclusive", {.minDurationSeconds = 120}, {b, c}},
      {"site and class together", {.site = "branch", .callClass = "mobile"}, {d}},
      {"prefix and department together", {.department = "Support", .numberPrefix = "01"}, {c}},
  };
  for (const FilterCase& testCase : cases) {
    EXPECT_EQ(Picked(testCase.filter), testCase.expected) << testCase.what;
  }
}

TEST(WhereClause, BindsEveryValueAndWritesNoneIntoTheSql) {
  const CallFilter filter{.sinceStart = "2008-01-01 00:00:00", .site = "x' OR 1=1 --", .extension = "201",
                          .numberPrefix = "0%", .minCostCents = 250};
  const FilterSql sql = WhereClause(filter);
  EXPECT_EQ(sql.where.find("x'"), std::string::npos);
  EXPECT_EQ(sql.where.find("LIKE"), std::string::npos);
  EXPECT_EQ(sql.where.find("0%"), std::string::npos);
  // The values must stand in the order of their placeholders, since they are matched by position.
  // The prefix is bound twice here, while the PostgreSQL form below needs it once.
  const std::vector<SqlValue> expected = {std::string("2008-01-01 00:00:00"), std::string("x' OR 1=1 --"),
                                          std::string("201"), std::string("0%"), std::string("0%"), int64_t{250}};
  EXPECT_EQ(sql.parameters, expected);
  EXPECT_TRUE(WhereClause(CallFilter{}).where.empty());
}

// The central store keeps UTF-8 text and, beside it, the bytes of a text
// that is not UTF-8: an extension is compared with the one or the other.
TEST(WhereClause, CentralExtensionsCompareAsTextOrAsTheirBytes) {
  struct Case {
    const char* extension;
    const char* term;
    const char* bound;
  };
  const Case cases[] = {
      {"201", "c.extension COLLATE \"C\" = ? AND c.extension_bytes IS NULL", "201"},
      {"2\xC5\xA1", "c.extension COLLATE \"C\" = ? AND c.extension_bytes IS NULL", "2\xC5\xA1"},  // UTF-8
      {"2\x9a" "1", "c.extension_bytes = CAST(? AS bytea)", "\\x329a31"},  // Windows-1250
      {"2\xC5", "c.extension_bytes = CAST(? AS bytea)", "\\x32c5"},    // cut short
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    const FilterSql sql = WhereClause({.extension = c.extension}, Engine::kPostgres);
    EXPECT_EQ(sql.where, std::string(" WHERE ") + c.term);
    EXPECT_EQ(sql.parameters, (std::vector<SqlValue>{std::string(c.bound)}));
  }
  // starts_with compares plain text, so the % needs no escaping and is bound as it is.
  const FilterSql prefix = WhereClause({.numberPrefix = "0%"}, Engine::kPostgres);
  EXPECT_EQ(prefix.where, " WHERE starts_with(c.dialed_number, ?)");
  EXPECT_EQ(prefix.parameters, (std::vector<SqlValue>{std::string("0%")}));
}

}  // namespace
}  // namespace smdr::host
