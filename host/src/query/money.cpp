#include "query/money.h"

namespace smdr::host {

bool ParseAmountCents(std::string_view text, int64_t& cents) {
  const size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? "" : text.substr(point + 1);
  if (whole.empty() || whole.size() > 12) return false;
  if (point != std::string_view::npos && (fraction.empty() || fraction.size() > 2)) return false;
  int64_t value = 0;
  for (const char c : whole) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  for (size_t i = 0; i < 2; ++i) {
    const char c = i < fraction.size() ? fraction[i] : '0';
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  cents = value;
  return true;
}

std::string FormatCents(int64_t cents) {
  const bool negative = cents < 0;
  // Through unsigned, so that the most negative value has a magnitude too.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
  std::string text = std::to_string(magnitude / 100);
  const auto fraction = static_cast<unsigned>(magnitude % 100);
  text += '.';
  text += static_cast<char>('0' + fraction / 10);
  text += static_cast<char>('0' + fraction % 10);
  return negative ? "-" + text : text;
}

int64_t AverageHalfUp(int64_t total, int64_t count) {
  const int64_t quotient = total / count;
  const int64_t remainder = total % count;
  // |remainder| * 2 >= count, without overflowing.
  const int64_t magnitude = remainder < 0 ? -remainder : remainder;
  if (magnitude < count - magnitude) return quotient;
  return total < 0 ? quotient - 1 : quotient + 1;
}

}  // namespace smdr::host
