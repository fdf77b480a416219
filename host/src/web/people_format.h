// Numbers, durations, amounts and dates the way people read them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace smdr::host::web {

// 1234567 -> "1,234,567".
std::string Count(int64_t value);
// Seconds of one call: "0:42", "12:05", "1:02:03".
std::string CallDuration(int64_t seconds);
// Seconds of many calls: "42 s", "12 min", "3 h 05 min", "1,024 h 00 min".
std::string TotalDuration(int64_t seconds);
// Cents with the currency: "1,234.50 EUR", or without one when `currency`
// is empty.
std::string Money(int64_t cents, std::string_view currency);
// "YYYY-MM-DD" -> "Tue 28 Dec 1999"; anything else unchanged.
std::string Day(std::string_view date);
// "YYYY-MM-DD HH:MM:SS" -> "Tue 28 Dec 1999 00:17"; anything else unchanged.
std::string Moment(std::string_view start);
// "YYYY-MM-DDTHH:MM:SSZ" (UTC, as the host stores its own times) ->
// "Tue 28 Dec 1999 00:17:05"; anything else unchanged.
std::string UtcMoment(std::string_view time);

}  // namespace smdr::host::web
