// Dates and times written the ISO way: YYYY-MM-DD, YYYY-MM-DD HH:MM[:SS].
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dates/civil_day.h"

namespace smdr::host {

// Exactly YYYY-MM-DD naming a day that exists; empty otherwise (2023-02-29).
std::optional<CivilDay> ParseIsoDate(std::string_view text);
// YYYY-MM-DD.
std::string IsoDateText(CivilDay date);

// YYYY-MM-DD naming a day that exists.
bool IsCalendarDate(std::string_view text);
// YYYY-MM-DD, or YYYY-MM-DD HH:MM or YYYY-MM-DD HH:MM:SS (a "T" may stand for
// the space), naming a time that exists.
bool IsDateOrDateTime(std::string_view text);

// Seconds since 1970-01-01 00:00 of YYYY-MM-DD HH:MM:SS (a "T" may stand for
// the space, a "Z" may follow), the wall time taken as it reads; empty for
// any other text.
std::optional<int64_t> SecondsOfIsoDateTime(std::string_view text);

// YYYYMMDD as a number, ordered as the dates are; -1 when the text is not a
// calendar date.
int32_t DayKeyOfIsoDate(std::string_view text);

// Day numbers (days since 1970-01-01) of calendar dates and back, for
// counting days; DayNumber takes only a text IsCalendarDate accepts.
int64_t DayNumber(std::string_view date);
std::string DateOfDayNumber(int64_t days);
// 0 Monday ... 6 Sunday, of a calendar date.
int Weekday(std::string_view date);

// Seconds since 1970 of a text IsDateOrDateTime accepts, read as UTC; a date
// alone is its first second, or with `endOfDay` its last.
int64_t UtcSecondsOf(std::string_view dateOrDateTime, bool endOfDay);
// "YYYY-MM-DD HH:MM:SS" of seconds since 1970, in UTC.
std::string UtcTextOfSeconds(int64_t seconds);

}  // namespace smdr::host
