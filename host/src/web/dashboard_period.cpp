#include "web/dashboard_period.h"

#include "web/page_parameters.h"
#include "web/people_format.h"

namespace smdr::host::web {

static std::string FirstOfMonth(const std::string& date) { return date.substr(0, 8) + "01"; }

static std::string LastOfMonth(const std::string& date) {
  // The 28th plus four days is always in the next month.
  const std::string next = DateOfDayNumber(DayNumber(date.substr(0, 8) + "28") + 4);
  return DateOfDayNumber(DayNumber(FirstOfMonth(next)) - 1);
}

bool ChoosesOwnPeriod(const Parameters& parameters) {
  return Value(parameters, "period").empty() && Value(parameters, "from").empty() && Value(parameters, "to").empty();
}

DashboardPeriod MonthOf(const std::string& date) { return {"custom", FirstOfMonth(date), LastOfMonth(date)}; }

bool ReadDashboardPeriod(const Parameters& parameters, const std::string& today, DashboardPeriod& period,
                         std::string& error) {
  std::string from;
  std::string to;
  if (!ReadDate(parameters, "from", from, error) || !ReadDate(parameters, "to", to, error)) return false;
  period.name = Value(parameters, "period");
  if (!from.empty() || !to.empty()) {
    if (from.empty() || to.empty()) {
      error = "from and to go together";
      return false;
    }
    if (!period.name.empty() && period.name != "custom") {
      error = "period and from/to exclude each other";
      return false;
    }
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
  const int64_t day = DayNumber(today);
  const int64_t monday = day - Weekday(today);
  if (period.name == "today") {
    period.from = period.to = today;
  } else if (period.name == "this_week") {
    period.from = DateOfDayNumber(monday);
    period.to = DateOfDayNumber(monday + 6);
  } else if (period.name == "last_week") {
    period.from = DateOfDayNumber(monday - 7);
    period.to = DateOfDayNumber(monday - 1);
  } else if (period.name == "this_month") {
    period.from = FirstOfMonth(today);
    period.to = LastOfMonth(today);
  } else if (period.name == "last_month") {
    const std::string lastMonth = DateOfDayNumber(DayNumber(FirstOfMonth(today)) - 1);
    period.from = FirstOfMonth(lastMonth);
    period.to = lastMonth;
  } else {
    error = "period takes today, this_week, last_week, this_month or last_month";
    return false;
  }
  return true;
}

}  // namespace smdr::host::web
