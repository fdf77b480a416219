/*
 * Checks the shape of a UTC time text, then computes its seconds arithmetically, without the local
 * time zone.
 */
#include "health/utc_text.h"

#include "dates/iso_date.h"

namespace smdr::host::health {

std::optional<int64_t> UtcTextSeconds(std::string_view text) {
  if (text.size() < 19) return std::nullopt;
  const std::string_view rest = text.substr(19);
  if (!rest.empty() && rest != "Z" && rest.front() != '.') return std::nullopt;
  const std::string_view fields = text.substr(0, 19);
  if (!IsDateOrDateTime(fields)) return std::nullopt;
  auto two = [fields](size_t at) { return (fields[at] - '0') * 10 + (fields[at + 1] - '0'); };
  // For 10:42:07 the time part adds 36000 + 2520 + 7 = 38527 seconds.
  return DayNumber(fields.substr(0, 10)) * 86400 + two(11) * 3600 + two(14) * 60 + two(17);
}

}  // namespace smdr::host::health
