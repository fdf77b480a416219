// The tariff and directory files a collecting run prices its calls with.
#pragma once

#include <string>

#include "collect/options.h"
#include "collect/run_state.h"

namespace smdr::host {

// Read before any call, so that a bad file stops nothing half done.
bool ReadAccountingFiles(const CollectOptions& options, RunState& run, std::string& error);

}  // namespace smdr::host
