// What the clock hands out when the system cannot tell it the time: the last
// moment it could tell, or before any, value 0 with status 0.
#pragma once

#include <ctime>

#include "platform/date_time.h"
#include "smdr/driver_abi.h"

namespace smdr {

// The moment the fields name (a leap second read as second 59), or
// `previous` when they name none MakeDateTime can hold.
DateTimeValue ClockReading(const DateTimeFields& local, const DateTimeValue& previous);

#ifndef _WIN32
// The local time of `moment`, or `previous` when localtime_r cannot convert
// it or its year lies outside 100 to 9999.
DateTimeValue LocalTimeAt(std::time_t moment, const DateTimeValue& previous);
#endif

}  // namespace smdr
