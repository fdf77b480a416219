// Calendar dates written YYYY-MM-DD.
#pragma once

#include <cstdint>
#include <string_view>

namespace smdr::host::accounting {

// YYYYMMDD as a number, ordered as the dates are; -1 when the text is not
// exactly YYYY-MM-DD or names no day of the calendar (2023-02-29).
int32_t DayKeyOfIsoDate(std::string_view text);

}  // namespace smdr::host::accounting
