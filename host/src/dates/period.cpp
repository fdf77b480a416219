#include "dates/period.h"

#include <time.h>

#include <cstdio>

namespace smdr::host {

// Days since 1970-01-01 and back, after Howard Hinnant's civil algorithms.
static long DaysOf(CivilDay date) {
  const int year = date.year - (date.month <= 2);
  const int era = (year >= 0 ? year : year - 399) / 400;
  const int yoe = year - era * 400;
  const int doy = (153 * (date.month + (date.month > 2 ? -3 : 9)) + 2) / 5 + date.day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<long>(era) * 146097 + doe - 719468;
}

static CivilDay DayOf(long days) {
  days += 719468;
  const long era = (days >= 0 ? days : days - 146096) / 146097;
  const long doe = days - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {static_cast<int>(yoe + era * 400 + (month <= 2)), month, day};
}

static std::string Text(CivilDay date) {
  char text[16];
  snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
  return text;
}

static DayRange Days(long first, long last) { return {Text(DayOf(first)), Text(DayOf(last))}; }

std::optional<DayRange> NamedPeriod(std::string_view name, CivilDay today) {
  const long days = DaysOf(today);
  // 1970-01-01 was a Thursday: Monday is 0.
  const long monday = days - ((days % 7 + 7 + 3) % 7);
  const long firstOfMonth = DaysOf({today.year, today.month, 1});
  if (name == "today") return Days(days, days);
  if (name == "yesterday") return Days(days - 1, days - 1);
  if (name == "this-week") return Days(monday, monday + 6);
  if (name == "last-week") return Days(monday - 7, monday - 1);
  const CivilDay nextMonth = today.month == 12 ? CivilDay{today.year + 1, 1, 1} : CivilDay{today.year, today.month + 1, 1};
  if (name == "this-month") return Days(firstOfMonth, DaysOf(nextMonth) - 1);
  const CivilDay lastMonth = today.month == 1 ? CivilDay{today.year - 1, 12, 1} : CivilDay{today.year, today.month - 1, 1};
  if (name == "last-month") return Days(DaysOf(lastMonth), firstOfMonth - 1);
  return std::nullopt;
}

CivilDay LocalToday() {
  const time_t now = time(nullptr);
  tm local = {};
  localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

}  // namespace smdr::host
