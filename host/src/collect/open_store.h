// A collecting run's outputs opened, its alerts started, and in the database
// the directory and the tariff the calls will be priced with.
#pragma once

#include <string>

#include "collect/options.h"
#include "collect/run_state.h"

namespace smdr::host {

bool OpenStore(const CollectOptions& options, bool live, RunState& run, std::string& error);

}  // namespace smdr::host
