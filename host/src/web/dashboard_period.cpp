/*
 * Turns the query's period, from and to into a DashboardPeriod with two inclusive dates. A pair of
 * dates takes precedence and becomes a "custom" period; otherwise a name, this_month by default,
 * is translated to the calendar's spelling and resolved against the given today. A refusal returns
 * false with a text in the error argument.
 */
#include "web/dashboard_period.h"

#include <algorithm>

#include "dates/iso_date.h"
#include "dates/period.h"
#include "web/page_parameters.h"

namespace smdr::host::web {

static std::string FirstOfMonth(const std::string& date) { return date.substr(0, 8) + "01"; }

static std::string LastOfMonth(const std::string& date) {
  // A date that does not parse falls back to January 1970 instead of failing; 2024-02-17 gives
  // 2024-02-29.
  const CivilDay day = ParseIsoDate(std::string_view(date).substr(0, 10)).value_or(CivilDay{1970, 1, 1});
  return IsoDateText({day.year, day.month, DaysInMonth(day.year, day.month)});
}

// The page's names of the periods it offers, and the calendar's names of them.
static const char* CalendarName(const std::string& pageName) {
  static const char* const kNames[][2] = {{"today", "today"},
                                          {"this_week", "this-week"},
                                          {"last_week", "last-week"},
                                          {"this_month", "this-month"},
                                          {"last_month", "last-month"}};
  for (const auto& [page, calendar] : kNames) {
    if (pageName == page) return calendar;
  }
  return nullptr;
}

bool ChoosesOwnPeriod(const Parameters& parameters) {
  // A parameter sent with an empty value counts as not given.
  return Value(parameters, "period").empty() && Value(parameters, "from").empty() && Value(parameters, "to").empty();
}

DashboardPeriod MonthOf(const std::string& date) { return {"custom", FirstOfMonth(date), LastOfMonth(date)}; }

bool ReadDashboardPeriod(const Parameters& parameters, const std::string& today, DashboardPeriod& period,
                         std::string& error) {
  std::string from;
  std::string to;
  if (!ReadDate(parameters, "from", from, error) || !ReadDate(parameters, "to", to, error)) return false;
  // The command line's spelling (last-month) is taken as well as the page's.
  period.name = Value(parameters, "period");
  // Stored with underscores, the spelling the dashboard compares its links against.
  std::replace(period.name.begin(), period.name.end(), '-', '_');
  if (!from.empty() || !to.empty()) {
    if (from.empty() || to.empty()) {
      error = "from and to go together";
      return false;
    }
    if (!period.name.empty() && period.name != "custom") {
      error = "period and from/to exclude each other";
      return false;
    }
    // ISO dates sort as text in calendar order, so no parsing is needed here.
    if (from > to) {
      error = "from lies after to";
      return false;
    }
    if (DayNumber(to) - DayNumber(from) > 3660) {
      error = "from and to lie more than ten years apart";
      return false;
    }
    period = {"custom", from, to};
    return true;
  }
  if (period.name.empty()) period.name = "this_month";
  const char* name = CalendarName(period.name);
  const std::optional<CivilDay> day = ParseIsoDate(today);
  const std::optional<DayRange> days = name != nullptr && day ? NamedPeriod(name, *day) : std::nullopt;
  // Also refuses "custom" without dates, which has no calendar name.
  if (!days) {
    error = "period takes today, this_week, last_week, this_month or last_month (or this-week, ...)";
    return false;
  }
  period.from = days->first;
  period.to = days->last;
  return true;
}

}  // namespace smdr::host::web
