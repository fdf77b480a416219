// The module's two settings from a collecting run's options.
#pragma once

#include <string>

#include "collect/options.h"
#include "session/host_session.h"

namespace smdr::host {

// The two settings, checked to fit the module's 255 characters; the
// password read from its file on a network link.
bool ReadSettings(const CollectOptions& options, SessionSettings& settings, std::string& error);

}  // namespace smdr::host
