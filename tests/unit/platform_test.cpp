// The platform layer: date-time values, the number of a text, text
// comparison and printf-convention formatting.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/date_time.h"
#include "platform/format.h"
#include "platform/local_time.h"
#include "platform/text.h"

namespace smdr {
namespace {

// These tests check the platform functions directly, mostly from tables of inputs and expected
// results, with no host involved. Dates are day counts whose fraction is the time of day, paired
// with a status that tells whether the fields made a real date. The clock tests build on that: a
// moment that cannot be expressed as such a value must give back the previous reading. The text
// and format tests need no setup, while the test that converts time_t moments fixes the time zone
// first, since the zone is state of the whole process.
struct DateCase {
  int year, month, day, hour, minute, second;
  bool valid;
  double value;  // days since 30 December 1899, when valid
};

TEST(DateTimeTest, CalendarRuleAndDayCount) {
  // The rows sit on both sides of each limit, such as second 59 and 60. For 5 March 2007, 14:07,
  // the day is 39146 and the time is 847 of 1440 minutes, about 0.588.
  const DateCase cases[] = {
      {1899, 12, 30, 0, 0, 0, true, 0.0},
      {1900, 1, 1, 0, 0, 0, true, 2.0},
      {2007, 3, 5, 14, 7, 0, true, 39146.0 + (14 * 60 + 7) / 1440.0},
      {2000, 2, 29, 0, 0, 0, true, 36585.0},  // 2000 is a leap year (divisible by 400)
      {2001, 2, 29, 0, 0, 0, false, 0},
      {1900, 2, 29, 0, 0, 0, false, 0},  // 1900 is not (divisible by 100)
      {2004, 2, 29, 0, 0, 0, true, 38046.0},
      {2007, 4, 31, 0, 0, 0, false, 0},
      {2007, 1, 0, 0, 0, 0, false, 0},
      {2007, 0, 1, 0, 0, 0, false, 0},
      {2007, 13, 1, 0, 0, 0, false, 0},
      {2007, 12, 31, 23, 59, 59, true, 39447.0 + 86399 / 86400.0},
      {2007, 1, 1, 24, 0, 0, false, 0},
      {2007, 1, 1, 12, 60, 0, false, 0},
      {2007, 1, 1, 12, 0, 60, false, 0},
      {2007, 1, 1, -1, 0, 0, false, 0},
      {2007, 1, 1, 0, -5, 0, false, 0},
      {2049, 12, 31, 0, 0, 0, true, 54788.0},
      {1950, 1, 1, 0, 0, 0, true, 18264.0},
  };
  for (const DateCase& c : cases) {
    const DateTimeValue v = MakeDateTime(c.year, c.month, c.day, c.hour, c.minute, c.second);
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" +
                 std::to_string(c.day) + " " + std::to_string(c.hour) + ":" +
                 std::to_string(c.minute) + ":" + std::to_string(c.second));
    ASSERT_EQ(v.status == kDateTimeValid, c.valid);
    // A refused date promises only its status here, so its value is not compared.
    if (!c.valid) continue;
    EXPECT_DOUBLE_EQ(v.value, c.value);
  }
}

TEST(DateTimeTest, EveryDayOfTheYears100To9999FollowsTheDayBefore) {
  // The day count is the whole part, so a day lost or doubled anywhere in the
  // calendar breaks the step of exactly 1 between two days in a row.
  const int daysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  double before = MakeDateTime(100, 1, 1, 0, 0, 0).value;
  ASSERT_DOUBLE_EQ(before, -657434.0);
  for (int year = 100; year <= 9999; ++year) {
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    for (int month = 1; month <= 12; ++month) {
      const int last = daysInMonth[month - 1] + (month == 2 && leap ? 1 : 0);
      // 1 January of year 100 is the starting value, so the walk begins on the 2nd.
      for (int day = year == 100 && month == 1 ? 2 : 1; day <= last; ++day) {
        const DateTimeValue v = MakeDateTime(year, month, day, 0, 0, 0);
        ASSERT_EQ(v.status, kDateTimeValid) << year << "-" << month << "-" << day;
        // Whole numbers of this size are exact in a double, so plain equality is right and no
        // tolerance can hide a wrong step.
        ASSERT_EQ(v.value, before + 1) << year << "-" << month << "-" << day;
        before = v.value;
      }
      // The day after the month's last must be refused and not roll over into the next month: 29
      // February 2001, but 30 February 2000.
      ASSERT_EQ(MakeDateTime(year, month, last + 1, 0, 0, 0).status, kDateTimeInvalid)
          << year << "-" << month << "-" << last + 1;
    }
  }
  EXPECT_DOUBLE_EQ(before, 2958465.0);
}

// The local time zone for one test, put back afterwards.
class TimeZone {
 public:
  // The old value is copied into a string because setenv may invalidate the pointer that getenv
  // returned. The flag keeps an unset variable apart from an empty one.
  explicit TimeZone(const char* zone) {
    const char* before = std::getenv("TZ");
    hadZone_ = before != nullptr;
    if (hadZone_) before_ = before;
    setenv("TZ", zone, 1);
    // localtime_r need not look at TZ again by itself, so the change is applied explicitly.
    tzset();
  }
  // Running in the destructor, this restores the zone even when a failed ASSERT leaves the test
  // early.
  ~TimeZone() {
    if (hadZone_) {
      setenv("TZ", before_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  // A copy would restore the zone a second time, possibly in the middle of another test.
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

 private:
  bool hadZone_ = false;
  std::string before_;
};

TEST(LocalTimeTest, AMomentTheClockCannotTellRepeatsThePreviousValue) {
  // With a fixed zone the expected values do not depend on the machine's own setting.
  const TimeZone utc("UTC0");
  // Day 0 with a valid status serves as the previous value when there has been no reading yet.
  const DateTimeValue never{0.0, kDateTimeValid};
  const DateTimeValue earlier{39146.5, kDateTimeValid};
  const struct {
    const char* what;
    std::time_t moment;
    DateTimeValue previous;
    DateTimeValue expected;
  } cases[] = {
      {"the epoch of time_t", 0, never, {25569.0, 0}},
      {"a call's afternoon", 1173103200, earlier, {39146.0 + 14 / 24.0, 0}},
      {"the last second of year 9999", 253402300799, never, {2958465.0 + 86399 / 86400.0, 0}},
      {"the first moment of year 100", -59011459200, never, {-657434.0, 0}},
      {"year 10000, after a reading", 253402300800, earlier, earlier},
      {"year 99, before any reading", -59011459201, never, never},
      // localtime_r fails with EOVERFLOW: the year does not fit an int.
      {"beyond the years of struct tm, after a reading", INT64_MAX, earlier, earlier},
      {"beyond the years of struct tm, before any reading", INT64_MAX, never, never},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const DateTimeValue v = LocalTimeAt(c.moment, c.previous);
    EXPECT_DOUBLE_EQ(v.value, c.expected.value);
    EXPECT_EQ(v.status, c.expected.status);
  }
  // The two INT64_MAX rows are meant to reach the failure of localtime_r itself. If the library
  // could convert that moment, they would no longer exercise that path, so the failure is checked
  // on its own.
  std::tm unused{};
  const std::time_t huge = INT64_MAX;
  EXPECT_EQ(localtime_r(&huge, &unused), nullptr) << "the failing case no longer fails";
}

// ClockReading takes fields that are already split up, so dates no system clock would report can
// be tried. Second 60 is a special case: MakeDateTime refuses it, yet a clock reading turns it
// into 59 instead of falling back.
TEST(LocalTimeTest, FieldsOutsideTheCalendarGiveThePreviousValue) {
  const DateTimeValue earlier{39146.5, kDateTimeValid};
  const struct {
    const char* what;
    DateTimeFields local;
    DateTimeValue expected;
  } cases[] = {
      {"a plain moment", {2007, 3, 5, 14, 0, 0}, {39146.0 + 14 / 24.0, 0}},
      {"a leap second reads as second 59", {2007, 12, 31, 23, 59, 60}, {39447.0 + 86399 / 86400.0, 0}},
      {"year 10000", {10000, 1, 1, 0, 0, 0}, earlier},
      {"month 13", {2007, 13, 1, 0, 0, 0}, earlier},
      {"30 February", {2007, 2, 30, 0, 0, 0}, earlier},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const DateTimeValue v = ClockReading(c.local, earlier);
    EXPECT_DOUBLE_EQ(v.value, c.expected.value);
    EXPECT_EQ(v.status, c.expected.status);
  }
}

struct SpanCase {
  int hours, minutes, seconds;
  bool valid;
};

// Hours may exceed 23, so 99 hours is a valid 4.125 days, while minutes and seconds must lie
// between 0 and 59.
TEST(DateTimeTest, SpanValueAndValidity) {
  const SpanCase cases[] = {
      {0, 0, 0, true},   {0, 2, 31, true},  {0, 59, 59, true}, {99, 0, 0, true},
      {0, 0, -1, false}, {0, -5, 0, false}, {-1, 0, 0, false}, {0, 60, 0, false},
      {0, 0, 60, false}, {99, 99, 99, false},
  };
  for (const SpanCase& c : cases) {
    const DateTimeSpan span = MakeDateTimeSpan(0, c.hours, c.minutes, c.seconds);
    SCOPED_TRACE(std::to_string(c.hours) + ":" + std::to_string(c.minutes) + "'" +
                 std::to_string(c.seconds));
    EXPECT_EQ(span.status == kDateTimeValid, c.valid);
    // Unlike for dates, the value is checked for invalid spans too: 60 minutes still gives 60/1440
    // of a day, with only the status marking it.
    EXPECT_DOUBLE_EQ(span.value, c.hours / 24.0 + c.minutes / 1440.0 + c.seconds / 86400.0);
  }
  // The first argument counts whole days.
  EXPECT_DOUBLE_EQ(MakeDateTimeSpan(2, 0, 0, 0).value, 2.0);
}

TEST(TextTest, NumberOfTextReadsAsAtoiAndSaturates) {
  // Leading white space and one sign are accepted, and reading ends at the first character that is
  // not a digit, so "- 5" and "0-1" both give 0. Numbers beyond the range of int stop at its
  // limits: 2147483648, one too many, gives INT_MAX.
  const struct {
    const char* text;
    int number;
  } cases[] = {
      {"", 0},
      {"abc", 0},
      {"12", 12},
      {"00012", 12},
      {"  \t2x", 2},
      {"-5", -5},
      {"+7", 7},
      {"- 5", 0},
      {"0-1", 0},
      {"-", 0},
      {"2147483647", INT_MAX},
      {"2147483648", INT_MAX},
      {"99999999999999999999999", INT_MAX},
      {"-2147483648", INT_MIN},
      {"-2147483649", INT_MIN},
      {"-99999999999999999999999", INT_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(NumberOfText(c.text), c.number) << '"' << c.text << '"';
}

TEST(TextTest, WholeTextComparisonIgnoresAsciiCaseOnly) {
  EXPECT_TRUE(EqualsIgnoringAsciiCase("VER A", "ver a"));
  EXPECT_TRUE(EqualsIgnoringAsciiCase("", ""));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("VER 2 ", "VER 2"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("VER 2", "VER 21"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("\xC8", "\xE8"));  // not an ASCII letter
  // Both this pair and the one above differ only in bit 0x20, as upper and lower case letters do,
  // so a comparison that merely ignored that bit would fail here.
  EXPECT_FALSE(EqualsIgnoringAsciiCase("@", "`"));       // 0x40 and 0x60 are no letters
}

TEST(FormatTest, FollowsPrintfConventions) {
  Text out;
  FormatText<"%02d.%02d.%04d %d">(out, 5, 3, 2007, 12);
  EXPECT_STREQ(out.c_str(), "05.03.2007 12");
  // The minus sign counts towards the width, so -5 fills %02d and becomes -005 in %04d. A number
  // wider than its field, like 123, is not cut. The same Text is used again, which shows that each
  // call replaces the earlier content.
  FormatText<"%02d|%02d|%04d|%d">(out, -5, 123, -5, INT_MIN);
  EXPECT_STREQ(out.c_str(), "-5|123|-005|-2147483648");
  FormatText<"SMDR ver %d (%s)">(out, 65, "VER A");
  EXPECT_STREQ(out.c_str(), "SMDR ver 65 (VER A)");
  FormatText<"100%% %s%%">(out, "done");
  EXPECT_STREQ(out.c_str(), "100% done%");
  FormatText<"no conversions">(out);
  EXPECT_STREQ(out.c_str(), "no conversions");
}

TEST(FormatTest, TextGrowsBeyondItsInlineBuffer) {
  const std::string longText(5000, 'x');
  Text out;
  // The result has 10005 characters, two runs of 5000 and five for the brackets and the blank, so
  // the text has to grow while it is being written.
  FormatText<"[%s] [%s]">(out, longText.c_str(), longText.c_str());
  EXPECT_EQ(std::string(out.c_str()), "[" + longText + "] [" + longText + "]");
}

}  // namespace
}  // namespace smdr
