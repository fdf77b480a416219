#include "platform/date_time.h"

#include <cmath>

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
  const long dayOfYear = (153L * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;  // 0 is 1 January 1970
}

static void CivilFromDays(long days, DateTimeFields& fields) {
  days += 719468;
  const long era = (days >= 0 ? days : days - 146096) / 146097;
  const long dayOfEra = days - era * 146097;
  const long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const long mp = (5 * dayOfYear + 2) / 153;
  fields.day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  fields.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  fields.year = static_cast<int>(yearOfEra + era * 400 + (fields.month <= 2 ? 1 : 0));
}

static constexpr long kEpochOffset = DaysFromCivil(1899, 12, 30);

DateTimeValue MakeDateTime(int year, int month, int day, int hour, int minute, int second) {
  const DateTimeValue invalid{0.0, kDateTimeInvalid};
  if (year < 100 || year > 9999) return invalid;
  if (month < 1 || month > 12) return invalid;
  if (day < 1 || day > DaysInMonth(year, month)) return invalid;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    return invalid;
  }
  const long days = DaysFromCivil(year, month, day) - kEpochOffset;
  const double fraction = (hour * 3600 + minute * 60 + second) / double(kSecondsPerDay);
  // Before the epoch the whole part counts backwards and the time of day
  // still counts forwards, so the fraction is subtracted.
  const double value = days >= 0 ? double(days) + fraction : double(days) - fraction;
  return DateTimeValue{value, kDateTimeValid};
}

DateTimeFields FieldsOf(const DateTimeValue& value) {
  double whole = std::trunc(value.value);
  double fraction = std::fabs(value.value - whole);
  long days = static_cast<long>(whole);
  long seconds = std::lround(fraction * kSecondsPerDay);
  if (seconds >= kSecondsPerDay) {
    seconds -= kSecondsPerDay;
    days += value.value >= 0 ? 1 : -1;
  }
  DateTimeFields fields{};
  CivilFromDays(days + kEpochOffset, fields);
  fields.hour = static_cast<int>(seconds / 3600);
  fields.minute = static_cast<int>(seconds / 60 % 60);
  fields.second = static_cast<int>(seconds % 60);
  return fields;
}

DateTimeSpan MakeDateTimeSpan(int days, int hours, int minutes, int seconds) {
  const double value = days + hours / 24.0 + minutes / 1440.0 + seconds / double(kSecondsPerDay);
  const bool valid = hours >= 0 && minutes >= 0 && seconds >= 0 && minutes <= 59 && seconds <= 59;
  return DateTimeSpan{value, valid ? kDateTimeValid : kDateTimeInvalid};
}

}  // namespace smdr
