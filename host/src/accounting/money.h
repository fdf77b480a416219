// Money as integers: amounts in ten-thousandths of the tariff's currency while
// a price is computed, cents once it is stored or shown.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace smdr::host::accounting {

// Ten-thousandths of a currency unit per cent.
inline constexpr int64_t kTenThousandthsPerCent = 100;
// The largest amount a tariff or a pulse price may hold, 999999999.9999: with
// it every cost of a call up to 99:59:59 still fits in 64 bits.
inline constexpr int64_t kMaxAmount = 9'999'999'999'999;

struct ParsedAmount {
  int64_t tenThousandths = 0;
  const char* fault = nullptr;  // nullptr when the text was an amount
};

// "12", "0.05", "1.2345": digits, optionally a point and one to four decimals.
ParsedAmount ParseAmount(std::string_view text);

// Half up (towards plus infinity), exactly.
int64_t RoundToCents(int64_t tenThousandths);

// "12.35 EUR", "-0.05 EUR"; without a currency code just the number.
std::string FormatCents(int64_t cents, std::string_view currency);

}  // namespace smdr::host::accounting
