// The price of one call, exact: integer arithmetic on ten-thousandths,
// rounded half up to cents once, at the end.
#pragma once

#include <cstdint>
#include <optional>

#include "accounting/tariff.h"

namespace smdr::host::accounting {

// Billed seconds: 0 for 0 s, first_s up to first_s, then whole next_s
// increments. The cost is connect_fee + per_minute * billed / 60, at least
// `minimum` for a call of more than 0 s; a call of 0 s costs the connect fee
// alone. nullopt for a negative duration or
// a cost beyond 64 bits of cents (never for a call up to 99:59:59).
std::optional<int64_t> CallCostCents(const TariffRow& row, int64_t durationSeconds);

// pulses * pulse price (ten-thousandths), rounded to cents once; nullopt
// when negative or beyond 64 bits of cents.
std::optional<int64_t> PulseCostCents(int64_t pulses, int64_t pulsePrice);

}  // namespace smdr::host::accounting
