#include "session/host_version.h"

namespace smdr::host {

const char* HostVersionText() { return "smdr-host " SMDR_HOST_VERSION; }

const char* HostVersion() { return SMDR_HOST_VERSION; }

}  // namespace smdr::host
