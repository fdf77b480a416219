// The last step of every call line: clean, check, log and hand over.
#pragma once

#include "smdr/call_record.h"
#include "smdr/driver_abi.h"

namespace smdr {

// Cleans the extension and dialled number, refuses an impossible date, start
// time or duration with its log line, logs an accepted call and hands it to
// the host through StoreCall unless it has neither pulses nor a duration.
// Works on `record` in place. Every log line carries the time the check
// began.
void CheckAndStoreCall(const HostContext& host, CallRecord& record);

}  // namespace smdr
