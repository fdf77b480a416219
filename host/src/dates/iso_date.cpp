/*
 * Reads and writes ISO dates and date-times, with the calendar arithmetic left to the day numbers.
 * ParseIsoDate decides what a date is, and the other readers build on it. The functions that
 * return an optional or a bool report a wrong text. DayNumber, Weekday and UtcSecondsOf do not:
 * they put 1970-01-01 in place of a wrong date, so their callers have to check the text first.
 */
#include "dates/iso_date.h"

#include <cstdio>

namespace smdr::host {

// Accepts plain digits only, no sign or space, and refuses a text that is too short. On failure
// `value` may hold the digits read so far.
static bool Digits(std::string_view text, size_t at, size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

std::optional<CivilDay> ParseIsoDate(std::string_view text) {
  CivilDay date{};
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  if (!Digits(text, 0, 4, date.year) || !Digits(text, 5, 2, date.month) || !Digits(text, 8, 2, date.day)) {
    return std::nullopt;
  }
  if (!IsCivilDay(date)) return std::nullopt;
  return date;
}

std::string IsoDateText(CivilDay date) {
  char text[32];
  snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
  return text;
}

bool IsCalendarDate(std::string_view text) { return ParseIsoDate(text).has_value(); }

// Three lengths pass: 10 for a date, 16 with hours and minutes, 19 with seconds. Second 60 is
// refused, so a leap second is no valid time here.
bool IsDateOrDateTime(std::string_view text) {
  if (text.size() == 10) return IsCalendarDate(text);
  if (text.size() != 16 && text.size() != 19) return false;
  if (!IsCalendarDate(text.substr(0, 10)) || (text[10] != ' ' && text[10] != 'T')) return false;
  int hour = 0, minute = 0, second = 0;
  if (!Digits(text, 11, 2, hour) || text[13] != ':' || !Digits(text, 14, 2, minute)) return false;
  if (text.size() == 19 && (text[16] != ':' || !Digits(text, 17, 2, second))) return false;
  return hour < 24 && minute < 60 && second < 60;
}

std::optional<int64_t> SecondsOfIsoDateTime(std::string_view text) {
  if (text.size() == 20 && text.back() == 'Z') text.remove_suffix(1);
  // The length test shuts out the shorter forms IsDateOrDateTime would accept. After it the Digits
  // calls cannot fail, so their results are ignored.
  if (text.size() != 19 || !IsDateOrDateTime(text)) return std::nullopt;
  int hour = 0, minute = 0, second = 0;
  Digits(text, 11, 2, hour);
  Digits(text, 14, 2, minute);
  Digits(text, 17, 2, second);
  // "1970-01-02T01:00:00Z" gives 1 * 86400 + 3600 = 90000.
  return DayNumber(text.substr(0, 10)) * 86400 + hour * 3600 + minute * 60 + second;
}

// Packs the date into one number that sorts as the dates do: 2024-02-29 is 20240229. A wrong text
// gives -1, below every valid key.
int32_t DayKeyOfIsoDate(std::string_view text) {
  const std::optional<CivilDay> date = ParseIsoDate(text);
  if (!date) return -1;
  return date->year * 10000 + date->month * 100 + date->day;
}

// A wrong date gives 0, the same as 1970-01-01 itself, so the result cannot show the fault.
int64_t DayNumber(std::string_view date) { return DayNumberOf(ParseIsoDate(date).value_or(CivilDay{1970, 1, 1})); }

std::string DateOfDayNumber(int64_t days) { return IsoDateText(CivilDayOf(days)); }

int Weekday(std::string_view date) { return WeekdayOfDayNumber(DayNumber(date)); }

// `endOfDay` matters only for a bare date, which then means its last second, 23:59:59. A text with
// a time is taken as it stands, with second 0 when it names none.
int64_t UtcSecondsOf(std::string_view text, bool endOfDay) {
  const int64_t day = DayNumber(text.substr(0, 10)) * 86400;
  if (text.size() == 10) return day + (endOfDay ? 86399 : 0);
  int hour = 0, minute = 0, second = 0;
  Digits(text, 11, 2, hour);
  Digits(text, 14, 2, minute);
  if (text.size() == 19) Digits(text, 17, 2, second);
  return day + hour * 3600 + minute * 60 + second;
}

std::string UtcTextOfSeconds(int64_t seconds) {
  // Rounds down before 1970 so that the rest stays within 0 to 86399: -1 is day -1 with 86399
  // seconds left, shown as 1969-12-31 23:59:59.
  const int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  const int64_t inDay = seconds - days * 86400;
  char time[16];
  snprintf(time, sizeof time, " %02d:%02d:%02d", static_cast<int>(inDay / 3600), static_cast<int>(inDay / 60 % 60),
           static_cast<int>(inDay % 60));
  return DateOfDayNumber(days) + time;
}

}  // namespace smdr::host
