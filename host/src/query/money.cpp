/*
 * Does its arithmetic on integers, and leaves the parsing and printing of amounts to the
 * accounting code.
 */
#include "query/money.h"

#include "accounting/money.h"

namespace smdr::host {

bool ParseAmountCents(std::string_view text, int64_t& cents) {
  // The tariff's reading of an amount, held to whole cents.
  const accounting::ParsedAmount amount = accounting::ParseAmount(text);
  if (amount.fault != nullptr || amount.tenThousandths % accounting::kTenThousandthsPerCent != 0) return false;
  cents = amount.tenThousandths / accounting::kTenThousandthsPerCent;
  return true;
}

std::string FormatCents(int64_t cents) { return accounting::FormatCents(cents, ""); }

int64_t AverageHalfUp(int64_t total, int64_t count) {
  const int64_t quotient = total / count;
  const int64_t remainder = total % count;
  // |remainder| * 2 >= count, without overflowing.
  const int64_t magnitude = remainder < 0 ? -remainder : remainder;
  if (magnitude < count - magnitude) return quotient;
  // Division truncates towards zero, so the step away from it follows the sign of total: -5 / 2
  // gives -2 remainder -1, and as 1 < 2 - 1 is false, the result is -3.
  return total < 0 ? quotient - 1 : quotient + 1;
}

}  // namespace smdr::host
