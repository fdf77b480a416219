// The prompt-and-answer login to the PBX's SMDR output on a network link.
#pragma once

#include "smdr/driver_abi.h"

namespace smdr {

// Results of the login steps.
inline constexpr int kLoginOk = 0;
inline constexpr int kLoginStopped = -1;
inline constexpr int kLoginReadFailed = 1;
inline constexpr int kLoginLinkChanged = 3;  // a link-state change, or a failed write

// Reads until `text` (non-empty, at most 32 characters) has arrived, wherever
// it starts in the PBX's output: 0. Ends early with -1 on a stop request or
// a -99 read, 1 on another failed read, 3 when GetLinkState turns nonzero.
int WaitForText(const HostContext& host, const char* text);

// Writes `text` and CR LF, one WriteBytes per byte: 0. Ends at the first
// failure: -1 on -99, 3 (after the line "Neuspjelo slanje") on any other.
int SendLine(const HostContext& host, const char* text);

// Waits for "-", sends a space; waits for "-", sends "SMDR"; waits for
// "Enter Password:", sends the password; logs its progress under one
// timestamp and never logs the password. 0 when logged in, else the first
// failing step's result.
int LoginToPbx(const HostContext& host, const char* password);

}  // namespace smdr
