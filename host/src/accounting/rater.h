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

// The tariff prices outgoing calls alone. A call the PBX marks incoming,
// internal or transferred costs the office nothing of its own: it is stored
// with cost 0, its class its direction ("internal" as for a dialled
// extension), so that sums of costs are sums over outgoing calls and such a
// call is not counted as unrated. Null for an outgoing call.
struct DirectedCall {
  std::string_view destination;
  std::string_view className;
};
std::optional<DirectedCall> NotOutgoingCall(std::string_view direction);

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
