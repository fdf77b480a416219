// A restore that the forwarder finds, told to the alerts of the run (the
// rules `restored = true`), in the transaction that begins the new epoch.
#pragma once

#include <string>

#include "alerts/alert_rules.h"
#include "forward/reconcile_store.h"

namespace smdr::host {

// Without `config` (no alerts file) the hook writes nothing.
RestoreHook RestoreAlertsHook(const alerts::AlertConfig* config, const std::string& site, const std::string& dbPath);

}  // namespace smdr::host
