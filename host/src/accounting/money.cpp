#include "accounting/money.h"

namespace smdr::host::accounting {

static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

ParsedAmount ParseAmount(std::string_view text) {
  ParsedAmount result;
  if (text.empty()) {
    result.fault = "an amount is required";
    return result;
  }
  if (text.front() == '-') {
    result.fault = "a negative amount";
    return result;
  }
  std::size_t at = 0;
  int64_t whole = 0;
  // One more than the digits of the largest whole part is already too large.
  while (at < text.size() && IsDigit(text[at])) {
    whole = whole * 10 + (text[at] - '0');
    if (whole > kMaxAmount / 10000) {
      result.fault = "an amount larger than 999999999.9999";
      return result;
    }
    ++at;
  }
  if (at == 0) {
    result.fault = "not an amount (digits, a point and up to 4 decimals)";
    return result;
  }
  int64_t fraction = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    int decimals = 0;
    while (at < text.size() && IsDigit(text[at])) {
      if (++decimals > 4) {
        result.fault = "more than 4 decimals";
        return result;
      }
      fraction = fraction * 10 + (text[at] - '0');
      ++at;
    }
    if (decimals == 0) {
      result.fault = "not an amount (digits, a point and up to 4 decimals)";
      return result;
    }
    for (; decimals < 4; ++decimals) fraction *= 10;
  }
  if (at != text.size()) {
    result.fault = "not an amount (digits, a point and up to 4 decimals)";
    return result;
  }
  result.tenThousandths = whole * 10000 + fraction;
  return result;
}

int64_t RoundToCents(int64_t tenThousandths) {
  // Floor division, then up when the rest is at least half a cent; no sum
  // that could overflow near the limits.
  int64_t floor = tenThousandths / kTenThousandthsPerCent;
  int64_t remainder = tenThousandths % kTenThousandthsPerCent;
  if (remainder < 0) {
    floor -= 1;
    remainder += kTenThousandthsPerCent;
  }
  return remainder >= kTenThousandthsPerCent / 2 ? floor + 1 : floor;
}

std::string FormatCents(int64_t cents, std::string_view currency) {
  // The magnitude as unsigned, so that the most negative value prints too.
  const bool negative = cents < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
  std::string text = negative ? "-" : "";
  text += std::to_string(magnitude / 100);
  const unsigned part = static_cast<unsigned>(magnitude % 100);
  text += '.';
  text += static_cast<char>('0' + part / 10);
  text += static_cast<char>('0' + part % 10);
  if (!currency.empty()) {
    text += ' ';
    text += currency;
  }
  return text;
}

}  // namespace smdr::host::accounting
