/*
 * Checks the conversion of fractional day counts, with day 0 at 1899-12-30, into calendar text and
 * of day spans into seconds. Points in time go through CivilTimeOfDays and then a formatter, while
 * spans go straight to SecondsOfSpan. Both round to whole seconds and must give a defined result
 * for values outside the calendar.
 */
#include "dates/date_fields.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace smdr::host {
namespace {

// The text takes 19 characters and its closing null, hence 20.
std::string DateTimeText(double days) {
  char text[20];
  FormatDateTime(CivilTimeOfDays(days), text);
  return text;
}

struct DaysCase {
  double days;
  const char* expected;
};

// Rounding carries through all fields: 0.4 seconds before midnight of 2 January becomes 00:00:00
// on the 3rd. For -1.25 the whole part picks 29 December and the 0.25 adds six hours to it.
TEST(DateFields, DaysSinceTheEpochBecomeCalendarFields) {
  const DaysCase cases[] = {
      {0.0, "1899-12-30 00:00:00"},
      {1.0, "1899-12-31 00:00:00"},
      {2.0, "1900-01-01 00:00:00"},
      {60.0, "1900-02-28 00:00:00"},
      {61.0, "1900-03-01 00:00:00"},  // 1900 is no leap year
      {36526.5, "2000-01-01 12:00:00"},
      {36585.0, "2000-02-29 00:00:00"},  // 2000 is one
      {39449.0 + (10 * 60 + 15) / 1440.0, "2008-01-02 10:15:00"},
      {54788.0, "2049-12-31 00:00:00"},
      {18264.0, "1950-01-01 00:00:00"},
      // One second before midnight, and a value a hair short of a whole second.
      {39449.0 + 86399.0 / 86400.0, "2008-01-02 23:59:59"},
      {39449.0 + (86400.0 - 0.4) / 86400.0, "2008-01-03 00:00:00"},
      {39449.0 + 59.9999 / 86400.0, "2008-01-02 00:01:00"},
      // Before the epoch the fraction counts forward from the day.
      {-1.25, "1899-12-29 06:00:00"},
  };
  for (const DaysCase& c : cases) {
    EXPECT_EQ(DateTimeText(c.days), c.expected) << "days " << c.days;
  }
}

TEST(DateFields, DateAloneIsTheFirstTenCharacters) {
  char text[11];
  FormatDate(CivilTimeOfDays(39449.75), text);
  EXPECT_STREQ(text, "2008-01-02");
}

// The span just under 135.5 seconds stays 135 and the one just over becomes 136.
TEST(DateFields, SpansRoundToTheNearestSecond) {
  struct SpanCase {
    double days;
    int64_t seconds;
  };
  const SpanCase cases[] = {
      {0.0, 0},
      {(2 * 60 + 15) / 86400.0, 135},
      {(2 * 3600 + 14 * 60 + 39) / 86400.0, 8079},
      {(99 * 3600 + 59 * 60 + 59) / 86400.0, 359999},
      {135.4999 / 86400.0, 135},
      {135.5001 / 86400.0, 136},
  };
  for (const SpanCase& c : cases) EXPECT_EQ(SecondsOfSpan(c.days), c.seconds) << "days " << c.days;
}

// A huge count is held at the last day, not a number falls back to day 0, and an infinite span
// counts as no seconds.
TEST(DateFields, ValuesNoCallCanHaveStayInRange) {
  EXPECT_EQ(DateTimeText(1e300), "9999-12-31 00:00:00");
  EXPECT_EQ(DateTimeText(std::numeric_limits<double>::quiet_NaN()), "1899-12-30 00:00:00");
  EXPECT_EQ(SecondsOfSpan(std::numeric_limits<double>::infinity()), 0);
}

}  // namespace
}  // namespace smdr::host
