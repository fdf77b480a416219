// The alert of a restored database: one for each rule `restored = true`,
// written into the outbox in the caller's transaction (the one that begins
// the database's new epoch), so that it is raised exactly once.
#pragma once

#include <sqlite3.h>

#include <string>

#include "alerts/alert_rules.h"
#include "alerts/alert_text.h"

namespace smdr::host::alerts {

// False with `error` set. `wrote` tells whether any rule raised one.
bool WriteRestoreAlerts(sqlite3* db, const AlertConfig& config, const std::string& site, const RestoreFacts& facts,
                        bool& wrote, std::string& error);

}  // namespace smdr::host::alerts
