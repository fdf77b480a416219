// Periods of calls by their start: --since and --until (or since= and
// until= of a page), and the named periods of the local calendar
// (--period): today, yesterday, this and last week (Monday to Sunday), this
// and last month.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dates/civil_day.h"

namespace smdr::host {

// Either bound may be empty (open); a date alone means the whole day. The
// bounds are texts IsDateOrDateTime accepts, checked where they are read.
struct Period {
  std::string since;
  std::string until;
  // Set by --period: since and until are days of the local calendar.
  std::string named;
  // The bounds as call_start texts ("YYYY-MM-DD HH:MM:SS"); an open bound
  // gives an empty text.
  std::string SinceStart() const;
  std::string UntilStart() const;
  // Both bounds given and since later than until.
  bool SinceAfterUntil() const;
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

// A period's name as kPeriodNames spell it ("last-month"), from either
// spelling the command line and the pages take ("last-month", "last_month");
// empty for a name that is none.
std::optional<std::string> CalendarPeriodName(std::string_view name);

// The period `name` (either spelling) around `today`; empty for a name that
// is none.
std::optional<DayRange> NamedPeriod(std::string_view name, CivilDay today);
// The local calendar's date now.
CivilDay LocalToday();

}  // namespace smdr::host
