/*
 * Rates a call: a dialled number found in the directory is internal and free; otherwise the tariff
 * row for the number and day gives destination, class and price. Where a step fails, the rating
 * goes back with `rated` not set.
 */
#include "accounting/rater.h"

#include "accounting/cost.h"
#include "dates/iso_date.h"

namespace smdr::host::accounting {

std::optional<DirectedCall> NotOutgoingCall(std::string_view direction) {
  if (direction == "incoming") return DirectedCall{"Incoming", "incoming"};
  if (direction == "internal") return DirectedCall{"Internal", "internal"};
  if (direction == "transfer") return DirectedCall{"Transfer", "transfer"};
  return std::nullopt;
}

Rating Rater::Rate(std::string_view dialled, std::string_view callDate, int64_t durationSeconds,
                   int64_t pulses) const {
  Rating rating;
  // Comes before the date check, so an internal call is rated even when its date is unreadable.
  if (directory_ != nullptr && directory_->Find(dialled) != nullptr) {
    rating.rated = true;
    rating.destination = "Internal";
    rating.callClass = CallClass::kInternal;
    rating.costCents = 0;
    return rating;
  }
  const int32_t day = DayKeyOfIsoDate(callDate);
  if (day < 0) return rating;
  const TariffRow* row = tariff_.Match(dialled, day);
  if (row == nullptr) return rating;
  // Pulses count only with a pulse price set and at least one pulse; otherwise duration decides.
  // Either way a tariff row is needed.
  const std::optional<int64_t> cost = pulsePrice_ && pulses > 0 ? PulseCostCents(pulses, *pulsePrice_)
                                                                : CallCostCents(*row, durationSeconds);
  if (!cost) return rating;
  rating.rated = true;
  rating.destination = row->destination;
  rating.callClass = row->callClass;
  rating.costCents = cost;
  rating.tariffLine = row->line;
  return rating;
}

}  // namespace smdr::host::accounting
