// The stop request: SIGINT and SIGTERM, or the host itself (end of input, a
// storage failure). A self-pipe lets every blocking wait wake at once.
#pragma once

namespace smdr::host {

enum class StopReason { kNone, kSignal, kEndOfInput, kFailure };

void InstallStopSignals();
bool StopRequested();
StopReason CurrentStopReason();
// Asks for a stop from inside the host; the first reason given is kept.
void RequestStop(StopReason reason);
// Readable once a stop has been requested; for poll().
int StopWakeFd();
// The signal that asked a second time for a stop, or 0.
int HurrySignal();
// After one input of several has ended, the next one starts afresh; a stop
// for any other reason stays.
void ResetStopAfterEndOfInput();

}  // namespace smdr::host
