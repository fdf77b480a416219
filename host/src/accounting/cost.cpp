/*
 * Prices a call by duration or by pulses in 128-bit integers, so products of 64-bit inputs cannot
 * overflow. Both ways end in CentsOf, the one place that rounds and narrows.
 */
#include "accounting/cost.h"

#include <limits>

#include "accounting/money.h"

namespace smdr::host::accounting {

__extension__ typedef __int128 Wide;

// With first 60 and next 6, 61 s leaves 1 beyond, rounded up to 6, so 66 are billed. `next` must
// be above 0, as it divides.
static Wide BillableSeconds(int64_t duration, int32_t first, int32_t next) {
  if (duration == 0) return 0;
  if (duration <= first) return first;
  const Wide beyond = Wide{duration} - first;
  return first + (beyond + next - 1) / next * next;
}

// A non-negative amount in `denominator`ths of a ten-thousandth as cents,
// half up.
static std::optional<int64_t> CentsOf(Wide numerator, Wide denominator) {
  // For 33000 sixtieths perCent is 6000: (33000 + 3000) / 6000 gives 6, from 5.5 cents.
  const Wide perCent = denominator * kTenThousandthsPerCent;
  const Wide cents = (numerator + perCent / 2) / perCent;
  if (cents > std::numeric_limits<int64_t>::max()) return std::nullopt;
  return static_cast<int64_t>(cents);
}

std::optional<int64_t> CallCostCents(const TariffRow& row, int64_t durationSeconds) {
  if (durationSeconds < 0) return std::nullopt;
  // Sixtieths of a ten-thousandth: per_minute * billed stays whole.
  const Wide billed = BillableSeconds(durationSeconds, row.firstSeconds, row.nextSeconds);
  Wide sixtieths = Wide{row.connectFee} * 60 + Wide{row.perMinute} * billed;
  if (durationSeconds > 0 && sixtieths < Wide{row.minimum} * 60) sixtieths = Wide{row.minimum} * 60;
  return CentsOf(sixtieths, 60);
}

std::optional<int64_t> PulseCostCents(int64_t pulses, int64_t pulsePrice) {
  if (pulses < 0 || pulsePrice < 0) return std::nullopt;
  return CentsOf(Wide{pulses} * pulsePrice, 1);
}

}  // namespace smdr::host::accounting
