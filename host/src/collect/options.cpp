/*
 * Joins program name and version as adjacent literals at compile time.
 */
#include "collect/options.h"

namespace smdr::host {

const char* HostVersionText() { return "smdr-host " SMDR_HOST_VERSION; }

}  // namespace smdr::host
