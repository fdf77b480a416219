/*
 * Turns system clock fields into a date-time value, handing back the caller's previous value when
 * the conversion fails, so a caller that starts from a valid value stays valid.
 */
#include "platform/local_time.h"

namespace smdr {

DateTimeValue ClockReading(const DateTimeFields& local, const DateTimeValue& previous) {
  const DateTimeValue reading = MakeDateTime(local.year, local.month, local.day, local.hour,
                                             local.minute, local.second > 59 ? 59 : local.second);
  if (reading.status != kDateTimeValid) return previous;
  return reading;
}

#ifndef _WIN32
DateTimeValue LocalTimeAt(std::time_t moment, const DateTimeValue& previous) {
  std::tm local{};
  if (localtime_r(&moment, &local) == nullptr) return previous;
  // A tm counts years from 1900 and months from 0.
  return ClockReading({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                       local.tm_min, local.tm_sec},
                      previous);
}
#endif

}  // namespace smdr
