#include "date_fields.h"

#include <cmath>

namespace smdr::test {

static constexpr long kSecondsPerDay = 86400;
// 30 December 1899 counted from 1 March of year 0.
static constexpr long kEpochFromMarchOfYear0 = 693899;

// The inverse of the civil day count, for every Gregorian date.
static void CivilFromDays(long days, DateTimeFields& fields) {
  const long era = (days >= 0 ? days : days - 146096) / 146097;
  const long dayOfEra = days - era * 146097;
  const long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const long mp = (5 * dayOfYear + 2) / 153;
  fields.day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  fields.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  fields.year = static_cast<int>(yearOfEra + era * 400 + (fields.month <= 2 ? 1 : 0));
}

DateTimeFields FieldsOf(const DateTimeValue& value) {
  const double whole = std::trunc(value.value);
  const double fraction = std::fabs(value.value - whole);
  long days = static_cast<long>(whole);
  long seconds = std::lround(fraction * kSecondsPerDay);
  if (seconds >= kSecondsPerDay) {
    seconds -= kSecondsPerDay;
    days += value.value >= 0 ? 1 : -1;
  }
  DateTimeFields fields{};
  CivilFromDays(days + kEpochFromMarchOfYear0, fields);
  fields.hour = static_cast<int>(seconds / 3600);
  fields.minute = static_cast<int>(seconds / 60 % 60);
  fields.second = static_cast<int>(seconds % 60);
  return fields;
}

}  // namespace smdr::test
