// Reads a date-time value back into its fields, as a host does with what the
// module stores; the module itself never needs the way back.
#pragma once

#include "platform/date_time.h"
#include "smdr/driver_abi.h"

namespace smdr::test {

// The fields of a valid value, to the nearest second.
DateTimeFields FieldsOf(const DateTimeValue& value);

}  // namespace smdr::test
