// Prices calls: a tariff, optionally the extension directory and a pulse
// price. Rate() allocates nothing; what it returns points into the tariff.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "accounting/directory.h"
#include "accounting/tariff.h"

namespace smdr::host::accounting {

struct Rating {
  // False: no tariff row and no extension (or a duration no cost fits);
  // destination, class and cost are then unknown (stored as NULL), never a
  // silent 0.
  bool rated = false;
  std::string_view destination;
  CallClass callClass = CallClass::kOther;
  std::optional<int64_t> costCents;  // set exactly when rated
  int tariffLine = 0;                // 0 when no tariff row priced it
};

class Rater {
 public:
  // The tariff and the directory must outlive the rater.
  explicit Rater(const Tariff& tariff, const Directory* directory = nullptr,
                 std::optional<int64_t> pulsePrice = std::nullopt)
      : tariff_(tariff), directory_(directory), pulsePrice_(pulsePrice) {}

  // callDate YYYY-MM-DD as stored; a call with a date that is not one is
  // unrated.
  Rating Rate(std::string_view dialled, std::string_view callDate, int64_t durationSeconds, int64_t pulses) const;

 private:
  const Tariff& tariff_;
  const Directory* directory_;
  std::optional<int64_t> pulsePrice_;
};

}  // namespace smdr::host::accounting
