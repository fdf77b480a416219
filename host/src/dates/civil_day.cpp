/*
 * Converts between calendar dates and a running day number, on which the weekday is a plain
 * remainder. Both directions count years from 1 March in eras of 400 years, which have 146097 days
 * each. The functions do not check their input; IsCivilDay is the test to make first.
 */
#include "dates/civil_day.h"

#include <algorithm>

namespace smdr::host {

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeapYear(year)) return 29;
  // `month` must be 1 to 12 already, as IsCivilDay makes sure before it calls this.
  return kDays[month - 1];
}

bool IsCivilDay(CivilDay date) {
  if (date.year < 1 || date.year > 9999 || date.month < 1 || date.month > 12) return false;
  return date.day >= 1 && date.day <= DaysInMonth(date.year, date.month);
}

// After Howard Hinnant's public-domain days_from_civil and civil_from_days:
// years start on 1 March so that the leap day ends them, in eras of 400.
int64_t DayNumberOf(CivilDay date) {
  // January and February count as the end of the year before.
  const int64_t year = date.year - (date.month <= 2 ? 1 : 0);
  // Rounds down for negative years too, where plain division would round towards zero: -1 belongs
  // to era -1.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  // (153 * m + 2) / 5 gives the days before month m counted from March: 0 for March, 31 for April,
  // 61 for May.
  const int64_t dayOfYear = (153 * (date.month > 2 ? date.month - 3 : date.month + 9) + 2) / 5 + date.day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 719468 is the number of days from 0000-03-01 to 1970-01-01.
  return era * 146097 + dayOfEra - 719468;
}

CivilDay CivilDayOf(int64_t dayNumber) {
  const int64_t z = dayNumber + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t dayOfEra = z - era * 146097;
  // Takes out the leap days gathered so far, so that dividing by 365 gives the year; the last term
  // holds the era's final day in year 399.
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0)), month, day};
}

// Adding 7 lifts the negative remainder of days before 1970: day -1 gives (-1 + 7 + 3) % 7 = 2, a
// Wednesday.
int WeekdayOfDayNumber(int64_t dayNumber) {
  // 1970-01-01 was a Thursday.
  return static_cast<int>(((dayNumber % 7) + 7 + 3) % 7);
}

int WeekdayOf(CivilDay date) { return WeekdayOfDayNumber(DayNumberOf(date)); }

CivilDay MonthsBefore(CivilDay date, int months) {
  // Months counted from year 0, which must not fall below zero. 2024-03-31 less one month is
  // 24289, so year 2024, month 2, and the day is cut to 29.
  const int index = date.year * 12 + (date.month - 1) - months;
  CivilDay earlier = {index / 12, index % 12 + 1, date.day};
  earlier.day = std::min(earlier.day, DaysInMonth(earlier.year, earlier.month));
  return earlier;
}

}  // namespace smdr::host
