// The proleptic Gregorian calendar: days of it as numbers and back, the
// length of its months, the day of the week.
#pragma once

#include <cstdint>

namespace smdr::host {

struct CivilDay {
  int year;
  int month;
  int day;
};

bool IsLeapYear(int year);
// 28 to 31; `month` from 1 to 12.
int DaysInMonth(int year, int month);
// A day that exists, in the years 0001 to 9999 that a YYYY text can name.
bool IsCivilDay(CivilDay date);

// Days since 1970-01-01, negative before it; exact for every day.
int64_t DayNumberOf(CivilDay date);
CivilDay CivilDayOf(int64_t dayNumber);

// 0 for Monday to 6 for Sunday.
int WeekdayOfDayNumber(int64_t dayNumber);
// The same day `months` months earlier; the month's last day where that
// month is shorter (31 March less one month is 28 or 29 February).
CivilDay MonthsBefore(CivilDay date, int months);
int WeekdayOf(CivilDay date);

}  // namespace smdr::host
