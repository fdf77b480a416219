// Named periods of the local calendar (--period): today, yesterday, this
// and last week (Monday to Sunday), this and last month.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace smdr::host {

struct CivilDay {
  int year;
  int month;
  int day;
};

// The first and the last day of a named period, as YYYY-MM-DD.
struct DayRange {
  std::string first;
  std::string last;
};

// "today|yesterday|this-week|last-week|this-month|last-month", for the
// choices of --help.
inline constexpr const char* kPeriodNames[] = {"today",     "yesterday",  "this-week",
                                               "last-week", "this-month", "last-month"};

// The period `name` around `today`; empty for a name that is none.
std::optional<DayRange> NamedPeriod(std::string_view name, CivilDay today);
// The local calendar's date now.
CivilDay LocalToday();

}  // namespace smdr::host
