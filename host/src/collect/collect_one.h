// One input of a collecting run: its source opened, the layout told when
// asked to, the module run over it, its outputs committed and its ledger row
// and summary line written. Returns the exit status.
#pragma once

#include <string>

#include "collect/options.h"
#include "collect/run_state.h"
#include "session/host_session.h"

namespace smdr::host {

int CollectOne(const CollectOptions& options, const SessionSettings& settings, const std::string& input,
               RunState& run);

}  // namespace smdr::host
