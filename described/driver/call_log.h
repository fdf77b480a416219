// The described-layouts module's log lines and its hand-over of each call.
// A call is logged and refused in the first module's own Croatian texts, so
// the host reads both modules' lines alike; the lines of this module's own
// (its start, a wrong description, a skipped line, a call's further fields)
// are listed in include/smdr/driver_abi.h.
#pragma once

#include "description/description.h"
#include "matching/call_values.h"
#include "matching/record_matcher.h"
#include "smdr/driver_abi.h"

namespace smdr::described {

void LogStart(const HostContext& host, const DateTimeValue& when, const Description& description);
void LogDescriptionRefused(const HostContext& host, const DateTimeValue& when, const char* error);
void LogNoLogin(const HostContext& host, const DateTimeValue& when);
// A line too long, or one a skip pattern matched.
void LogSkippedLine(const HostContext& host, const DateTimeValue& when, const LineOutcome& outcome, int length);

// The call's further fields (when it has any) and its own line, then
// StoreCall; or the line of a refused call.
void HandOverCall(const HostContext& host, const DateTimeValue& when, CallVerdict verdict, const CallValues& values);

}  // namespace smdr::described
