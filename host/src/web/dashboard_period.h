// The period a dashboard shows: this month unless asked otherwise.
#pragma once

#include <string>

#include "web/query_string.h"

namespace smdr::host::web {

struct DashboardPeriod {
  std::string name;  // today, this_week, last_week, this_month, last_month, custom
  std::string from;  // YYYY-MM-DD, inclusive
  std::string to;
};

// Whether the parameters name no period: the dashboard then chooses it.
bool ChoosesOwnPeriod(const Parameters& parameters);

// The calendar month of `date` (YYYY-MM-DD), as a custom period.
DashboardPeriod MonthOf(const std::string& date);

// period=NAME, or from=DATE&to=DATE (at most ten years apart).
bool ReadDashboardPeriod(const Parameters& parameters, const std::string& today, DashboardPeriod& period,
                         std::string& error);

}  // namespace smdr::host::web
