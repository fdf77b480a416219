/*
 * Checks the calendar arithmetic in layers: ISO text to a civil day and its day number and back,
 * then the bounds and named periods built on these. Tables hold the edges, such as leap years, the
 * first and last year and turns of month and year, and a walk through 400 years covers the days
 * between. The current day is an argument wherever one is needed, so no result depends on the
 * clock.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "dates/civil_day.h"
#include "dates/iso_date.h"
#include "dates/period.h"

namespace smdr::host {
namespace {

// Day numbers count from 1970-01-01 as 0 and are negative before it. Weekdays run from 0 to 6 for
// Sunday, so that Thursday, 1970-01-01, is 3.
struct DayNumberCase {
  const char* date;
  int64_t dayNumber;
  int weekday;  // 0 Monday
};

// The negative rows matter most: a division or remainder that rounds toward zero would give wrong
// dates or weekdays before 1970.
TEST(Dates, DayNumbersAndWeekdaysBothWays) {
  const DayNumberCase cases[] = {
      {"1970-01-01", 0, 3},
      {"1969-12-31", -1, 2},
      {"1899-12-30", -25569, 5},  // the module's epoch
      {"1900-02-28", -25509, 2},
      {"1900-03-01", -25508, 3},  // 1900 has no 29 February
      {"2000-02-29", 11016, 1},
      {"2000-03-01", 11017, 2},
      {"2024-02-29", 19782, 3},
      {"2024-03-01", 19783, 4},
      {"2023-12-31", 19722, 6},
      {"2024-03-04", 19786, 0},
      {"2024-03-10", 19792, 6},
      {"1999-12-31", 10956, 4},
      {"2038-01-19", 24855, 1},
      {"0001-01-01", -719162, 0},
      {"9999-12-31", 2932896, 4},
  };
  // The functions on text and those on CivilDay must agree, so each row goes through both, and
  // from the number back to the date.
  for (const DayNumberCase& c : cases) {
    const std::optional<CivilDay> day = ParseIsoDate(c.date);
    ASSERT_TRUE(day) << c.date;
    EXPECT_EQ(DayNumberOf(*day), c.dayNumber) << c.date;
    EXPECT_EQ(DayNumber(c.date), c.dayNumber) << c.date;
    EXPECT_EQ(DateOfDayNumber(c.dayNumber), c.date) << c.dayNumber;
    EXPECT_EQ(IsoDateText(CivilDayOf(c.dayNumber)), c.date) << c.dayNumber;
    EXPECT_EQ(WeekdayOf(*day), c.weekday) << c.date;
    EXPECT_EQ(Weekday(c.date), c.weekday) << c.date;
  }
}

// The count starts one day early because the loop adds one before its first comparison, on
// 1900-01-01.
TEST(Dates, EveryDayOfFourCenturiesFollowsTheOneBefore) {
  // 400 years are one whole cycle of the calendar, 1900 and 2000 inside it.
  int64_t dayNumber = DayNumberOf({1899, 12, 31});
  for (int year = 1900; year < 2300; ++year) {
    for (int month = 1; month <= 12; ++month) {
      for (int day = 1; day <= DaysInMonth(year, month); ++day) {
        ++dayNumber;
        const CivilDay back = CivilDayOf(dayNumber);
        // Both directions are checked against the running count, so that two conversions wrong in
        // the same way can't hide each other.
        ASSERT_EQ(DayNumberOf({year, month, day}), dayNumber) << year << "-" << month << "-" << day;
        ASSERT_TRUE(back.year == year && back.month == month && back.day == day) << dayNumber;
      }
    }
  }
  // The walk ends on 2299-12-31, and the 1 counts both end days. 400 years of 365 days are 146000,
  // and 97 leap days make 146097: of the hundred years divisible by four, 1900, 2100 and 2200 have
  // none.
  EXPECT_EQ(dayNumber - DayNumberOf({1900, 1, 1}) + 1, 146097);
}

struct MonthCase {
  int year;
  int month;
  int days;
};

// Years divisible by 100 have a short February (1900, 2100) unless 400 divides them too (2000,
// 2400).
TEST(Dates, MonthLengths) {
  const MonthCase cases[] = {
      {1900, 2, 28}, {2000, 2, 29}, {2024, 2, 29}, {2023, 2, 28}, {2100, 2, 28}, {2400, 2, 29},
      {2024, 1, 31}, {2024, 4, 30}, {2024, 6, 30}, {2024, 7, 31}, {2024, 8, 31}, {2024, 9, 30},
      {2024, 11, 30}, {2024, 12, 31},
  };
  for (const MonthCase& c : cases) EXPECT_EQ(DaysInMonth(c.year, c.month), c.days) << c.year << "-" << c.month;
}

// A plain date passes both checks, so a row with date true has dateTime true as well; a text with
// a time passes only the second.
struct TextCase {
  const char* text;
  bool date;      // IsCalendarDate
  bool dateTime;  // IsDateOrDateTime
};

// The form is strict: two digits in each field, dashes in the date, a blank or T before the time,
// and nothing after it, not even a blank or Z. Seconds may be left out, but hour 24 and second 60
// are refused.
TEST(Dates, DatesAndDateTimesThatExist) {
  const TextCase cases[] = {
      {"2024-02-29", true, true},
      {"2000-02-29", true, true},
      {"1900-02-29", false, false},
      {"2023-02-29", false, false},
      {"2024-01-31", true, true},
      {"2024-04-31", false, false},
      {"2024-12-31", true, true},
      {"2024-13-01", false, false},
      {"2024-00-10", false, false},
      {"2024-01-00", false, false},
      {"2024-01-32", false, false},
      {"0000-01-01", false, false},
      {"0001-01-01", true, true},
      {"9999-12-31", true, true},
      {"2024-1-01", false, false},
      {"2024/01/01", false, false},
      {"2024-01-0a", false, false},
      {"+024-01-01", false, false},
      {"20240101", false, false},
      {"2024-01-01 ", false, false},
      {"", false, false},
      {"2024-02-29 23:59:59", false, true},
      {"2024-02-29T00:00", false, true},
      {"2024-02-29 00:00:00", false, true},
      {"2024-02-29 24:00", false, false},
      {"2024-02-29 23:60", false, false},
      {"2024-02-29 23:59:60", false, false},
      {"2023-02-29 10:00", false, false},
      {"2024-02-29X10:00", false, false},
      {"2024-02-29 10:00:0", false, false},
      {"2024-02-29 10-00", false, false},
      {"2024-02-29 1000", false, false},
      {"2024-02-29 10:00:00Z", false, false},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(IsCalendarDate(c.text), c.date) << "\"" << c.text << "\"";
    // IsCalendarDate and ParseIsoDate must accept exactly the same texts.
    EXPECT_EQ(ParseIsoDate(c.text).has_value(), c.date) << "\"" << c.text << "\"";
    EXPECT_EQ(IsDateOrDateTime(c.text), c.dateTime) << "\"" << c.text << "\"";
  }
}

// The key is the date's digits read as one number: 2024 * 10000 + 2 * 100 + 29 = 20240229. Year 1
// therefore gives 10101, and a text that is no date gives -1, below the key of any real date.
struct DayKeyCase {
  const char* text;
  int32_t key;
};

TEST(Dates, DayKeysOrderAsTheDates) {
  const DayKeyCase cases[] = {
      {"2024-02-29", 20240229}, {"0001-01-01", 10101}, {"9999-12-31", 99991231},
      {"2023-02-29", -1},       {"2024-1-1", -1},      {"", -1},
  };
  for (const DayKeyCase& c : cases) EXPECT_EQ(DayKeyOfIsoDate(c.text), c.key) << c.text;
}

struct BoundCase {
  const char* since;
  const char* until;
  const char* sinceStart;
  const char* untilStart;
  bool backwards;
};

// A bound given loosely is widened to cover all it names: since goes to its first second, until to
// its last. Until "2024-02-29" ends at 23:59:59 and until "08:30" at 08:30:59, while a bound with
// seconds stays as given. T becomes a blank, so that both bounds compare as text.
TEST(Dates, PeriodBoundsAsCallStarts) {
  const BoundCase cases[] = {
      {"", "", "", "", false},
      {"2024-02-29", "", "2024-02-29 00:00:00", "", false},
      {"", "2024-02-29", "", "2024-02-29 23:59:59", false},
      {"2024-02-29", "2024-02-29", "2024-02-29 00:00:00", "2024-02-29 23:59:59", false},
      {"2024-02-29T08:30", "2024-02-29 08:30", "2024-02-29 08:30:00", "2024-02-29 08:30:59", false},
      {"2024-02-29 08:30:15", "2024-02-29T08:30:14", "2024-02-29 08:30:15", "2024-02-29 08:30:14", true},
      {"2024-03-01", "2024-02-29", "2024-03-01 00:00:00", "2024-02-29 23:59:59", true},
      {"2024-03-01", "", "2024-03-01 00:00:00", "", false},
  };
  for (const BoundCase& c : cases) {
    const Period period{c.since, c.until, ""};
    EXPECT_EQ(period.SinceStart(), c.sinceStart) << c.since;
    EXPECT_EQ(period.UntilStart(), c.untilStart) << c.until;
    // Backwards needs both bounds; an open end is never before a start. One second is enough, as
    // 08:30:15 to 08:30:14 shows.
    EXPECT_EQ(period.SinceAfterUntil(), c.backwards) << c.since << " " << c.until;
  }
}

struct PeriodCase {
  const char* name;
  CivilDay today;
  const char* first;
  const char* last;
};

// Weeks run from Monday to Sunday, so 4, 6 and 10 March 2024 all give the 4th to the 10th. The
// current week and month reach to their last day, past today. Last month from 31 March must give 1
// to 29 February and not trip over a 31st that February lacks.
TEST(Dates, NamedPeriodsOfTheLocalCalendar) {
  const PeriodCase cases[] = {
      {"today", {2024, 3, 1}, "2024-03-01", "2024-03-01"},
      {"yesterday", {2024, 3, 1}, "2024-02-29", "2024-02-29"},
      {"yesterday", {2024, 1, 1}, "2023-12-31", "2023-12-31"},
      {"yesterday", {1900, 3, 1}, "1900-02-28", "1900-02-28"},
      {"this-week", {2024, 3, 6}, "2024-03-04", "2024-03-10"},
      {"this-week", {2024, 3, 4}, "2024-03-04", "2024-03-10"},
      {"this-week", {2024, 3, 10}, "2024-03-04", "2024-03-10"},
      {"this-week", {1970, 1, 1}, "1969-12-29", "1970-01-04"},
      {"last-week", {2024, 1, 3}, "2023-12-25", "2023-12-31"},
      {"this-month", {2024, 2, 10}, "2024-02-01", "2024-02-29"},
      {"this-month", {2000, 2, 29}, "2000-02-01", "2000-02-29"},
      {"this-month", {1900, 2, 1}, "1900-02-01", "1900-02-28"},
      {"this-month", {2023, 12, 31}, "2023-12-01", "2023-12-31"},
      {"last-month", {2024, 3, 31}, "2024-02-01", "2024-02-29"},
      {"last-month", {2024, 1, 1}, "2023-12-01", "2023-12-31"},
  };
  for (const PeriodCase& c : cases) {
    const std::optional<DayRange> days = NamedPeriod(c.name, c.today);
    ASSERT_TRUE(days) << c.name;
    EXPECT_EQ(days->first, c.first) << c.name << " " << IsoDateText(c.today);
    EXPECT_EQ(days->last, c.last) << c.name << " " << IsoDateText(c.today);
  }
  // An unknown name gives no range rather than some default period.
  EXPECT_FALSE(NamedPeriod("next-month", {2024, 1, 1}));
}

// The command line's spelling and the pages' name the same days.
TEST(Dates, EveryPeriodNameIsTakenWithADashOrAnUnderscore) {
  const struct {
    const char* given;
    const char* name;  // as kPeriodNames spell it; null: refused
  } cases[] = {
      {"last-month", "last-month"}, {"last_month", "last-month"}, {"this_week", "this-week"},
      {"this-week", "this-week"},   {"today", "today"},            {"yesterday", "yesterday"},
      {"last month", nullptr},      {"lastmonth", nullptr},        {"last__month", nullptr},
      {"Last-Month", nullptr},      {"last-_month", nullptr},      {"", nullptr},
  };
  // One dash or one underscore between the words is accepted, and nothing else: no blank, no
  // doubled or mixed separator, no capitals.
  for (const auto& c : cases) {
    const std::optional<std::string> name = CalendarPeriodName(c.given);
    EXPECT_EQ(name.value_or("(refused)"), c.name != nullptr ? c.name : "(refused)") << c.given;
    const std::optional<DayRange> days = NamedPeriod(c.given, {2024, 3, 31});
    // CalendarPeriodName and NamedPeriod must refuse the same spellings. Past this check a range
    // also means that c.name isn't null, which the comparison below relies on.
    ASSERT_EQ(days.has_value(), c.name != nullptr) << c.given;
    if (!days) continue;
    const std::optional<DayRange> spelled = NamedPeriod(c.name, {2024, 3, 31});
    EXPECT_EQ(days->first + " " + days->last, spelled->first + " " + spelled->last) << c.given;
  }
}

}  // namespace
}  // namespace smdr::host
