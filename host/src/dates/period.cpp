/*
 * Turns period bounds and period names into texts and days. Bounds are filled out to full seconds
 * so that they compare as plain strings. Named periods are worked out on day numbers, where
 * crossing a month or year needs no special case, and converted to dates last.
 */
#include "dates/period.h"

#include <time.h>

#include <algorithm>

#include "dates/iso_date.h"

namespace smdr::host {

// Needs an empty bound or one IsDateOrDateTime accepts, since length alone tells the forms apart
// and index 10 is overwritten. An until of "2024-03-05T09:17" becomes "2024-03-05 09:17:59", so
// its whole minute counts.
static std::string StartText(const std::string& bound, const char* dayEdge, const char* minuteEdge) {
  if (bound.empty()) return "";
  if (bound.size() == 10) return bound + " " + dayEdge;
  std::string text = bound;
  text[10] = ' ';
  if (text.size() == 16) text += minuteEdge;
  return text;
}

std::string Period::SinceStart() const { return StartText(since, "00:00:00", ":00"); }
std::string Period::UntilStart() const { return StartText(until, "23:59:59", ":59"); }

bool Period::SinceAfterUntil() const {
  if (since.empty() || until.empty()) return false;
  // Fixed-width texts sort in time order.
  return SinceStart() > UntilStart();
}

static DayRange Days(int64_t first, int64_t last) { return {DateOfDayNumber(first), DateOfDayNumber(last)}; }

std::optional<std::string> CalendarPeriodName(std::string_view name) {
  std::string spelled(name);
  std::replace(spelled.begin(), spelled.end(), '_', '-');
  for (const char* known : kPeriodNames) {
    if (spelled == known) return spelled;
  }
  return std::nullopt;
}

std::optional<DayRange> NamedPeriod(std::string_view given, CivilDay today) {
  const std::optional<std::string> named = CalendarPeriodName(given);
  if (!named) return std::nullopt;
  const std::string_view name = *named;
  const int64_t days = DayNumberOf(today);
  const int64_t monday = days - WeekdayOfDayNumber(days);
  const int64_t firstOfMonth = DayNumberOf({today.year, today.month, 1});
  if (name == "today") return Days(days, days);
  if (name == "yesterday") return Days(days - 1, days - 1);
  if (name == "this-week") return Days(monday, monday + 6);
  if (name == "last-week") return Days(monday - 7, monday - 1);
  if (name == "this-month") return Days(firstOfMonth, firstOfMonth + DaysInMonth(today.year, today.month) - 1);
  if (name == "last-month") {
    // The day before the 1st lies in the previous month, so January leads to December of the year
    // before.
    const CivilDay lastMonth = CivilDayOf(firstOfMonth - 1);
    return Days(DayNumberOf({lastMonth.year, lastMonth.month, 1}), firstOfMonth - 1);
  }
  return std::nullopt;
}

CivilDay LocalToday() {
  const time_t now = time(nullptr);
  tm local = {};
  localtime_r(&now, &local);
  // tm counts years from 1900 and months from 0.
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

}  // namespace smdr::host
