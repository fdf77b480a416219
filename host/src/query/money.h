// Amounts of money in integer cents: read from decimal text, shown with two
// decimals, averaged with rounding half up. Never through floating point.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace smdr::host {

// "12", "1.5", "1.50" or "1.5000" into cents: read as a tariff's amount is
// (no sign, at most 999999999 before the point, one to four decimals), and
// taken only when it is a whole number of cents ("1.505" is not). False for
// anything else.
bool ParseAmountCents(std::string_view text, int64_t& cents);

// "12.34", "0.05", "-1.20".
std::string FormatCents(int64_t cents);

// total / count rounded half away from zero; count must be above 0.
int64_t AverageHalfUp(int64_t total, int64_t count);

}  // namespace smdr::host
