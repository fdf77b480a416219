// Date-time values of the module as calendar fields and texts.
#pragma once

#include <cstdint>

namespace smdr::host {

struct CivilTime {
  int year;
  int month;
  int day;
  int hour;
  int minute;
  int second;
};

// Days since 1899-12-30 with the time of day as the fraction, rounded to the
// nearest second. Before the epoch the fraction counts forward from the day
// (-1.25 is 1899-12-29 06:00), as such values always have.
CivilTime CivilTimeOfDays(double days);

// A length in days as whole seconds, rounded to the nearest second.
int64_t SecondsOfSpan(double days);

// "YYYY-MM-DD" into 11 bytes, "YYYY-MM-DD HH:MM:SS" into 20 bytes.
void FormatDate(const CivilTime& time, char* out);
void FormatDateTime(const CivilTime& time, char* out);

// The local time now as "YYYY-MM-DD HH:MM:SS", formatted at most once a second.
const char* LocalTimeNowText();
// The time now in UTC as "YYYY-MM-DDTHH:MM:SSZ", formatted once a second.
const char* UtcNowText();

}  // namespace smdr::host
