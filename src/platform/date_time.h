// Date-time values as the host receives them: a day count since
// 30 December 1899 in a double, the time of day as its fraction, and a status.
#pragma once

#include "smdr/driver_abi.h"

namespace smdr {

inline constexpr int32_t kDateTimeValid = 0;
inline constexpr int32_t kDateTimeInvalid = 1;

// A moment as the calendar and the clock name it.
struct DateTimeFields {
  int year;
  int month;
  int day;
  int hour;
  int minute;
  int second;
};

// Valid exactly when the fields name a real moment of the Gregorian calendar
// in the years 100 to 9999; an invalid value holds 0 and kDateTimeInvalid.
DateTimeValue MakeDateTime(int year, int month, int day, int hour, int minute, int second);

// days + hours/24 + minutes/1440 + seconds/86400. A span is invalid when any of
// hours, minutes or seconds is negative, or minutes or seconds exceed 59.
DateTimeSpan MakeDateTimeSpan(int days, int hours, int minutes, int seconds);

}  // namespace smdr
