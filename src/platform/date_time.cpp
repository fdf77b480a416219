/*
 * Turns calendar fields into the host's day count and fraction. MakeDateTime checks the fields
 * first, then counts days from 1970 and shifts them to the 1899 epoch; MakeDateTimeSpan just adds
 * up its parts.
 */
#include "platform/date_time.h"

namespace smdr {

static constexpr int kSecondsPerDay = 86400;

static bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

static int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeapYear(year)) return 29;
  return kDays[month - 1];
}

// Days from 1 March of year 0 style civil arithmetic; exact for every
// Gregorian date.
static constexpr long DaysFromCivil(int year, int month, int day) {
  const int y = month <= 2 ? year - 1 : year;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yearOfEra = y - era * 400;
  // The year starts in March, so a leap day comes last and shifts no other month: 1 April gives
  // (153 + 2) / 5 = 31.
  const long dayOfYear = (153L * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;  // 0 is 1 January 1970
}

// Comes to -25569, so subtracting it makes 1 January 1970 day 25569.
static constexpr long kEpochOffset = DaysFromCivil(1899, 12, 30);

DateTimeValue MakeDateTime(int year, int month, int day, int hour, int minute, int second) {
  const DateTimeValue invalid{0.0, kDateTimeInvalid};
  if (year < 100 || year > 9999) return invalid;
  // Must come before the day check, because DaysInMonth indexes its table with the month.
  if (month < 1 || month > 12) return invalid;
  if (day < 1 || day > DaysInMonth(year, month)) return invalid;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    return invalid;
  }
  const long days = DaysFromCivil(year, month, day) - kEpochOffset;
  // For example, 06:00 on 29 December 1899 has days -1 and fraction 0.25, giving -1.25.
  const double fraction = (hour * 3600 + minute * 60 + second) / double(kSecondsPerDay);
  // Before the epoch the whole part counts backwards and the time of day
  // still counts forwards, so the fraction is subtracted.
  const double value = days >= 0 ? double(days) + fraction : double(days) - fraction;
  return DateTimeValue{value, kDateTimeValid};
}

DateTimeSpan MakeDateTimeSpan(int days, int hours, int minutes, int seconds) {
  const double value = days + hours / 24.0 + minutes / 1440.0 + seconds / double(kSecondsPerDay);
  // Hours have no upper limit, and the sum is kept even when the span is invalid.
  const bool valid = hours >= 0 && minutes >= 0 && seconds >= 0 && minutes <= 59 && seconds <= 59;
  return DateTimeSpan{value, valid ? kDateTimeValid : kDateTimeInvalid};
}

}  // namespace smdr
