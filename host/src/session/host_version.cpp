/*
 * Joins the version texts from literals at compile time; the commit is named only when not empty.
 */
#include "session/host_version.h"

#include "build_version.h"

namespace smdr::host {

const char* HostVersionText() {
  if (SMDR_BUILD_COMMIT[0] == '\0') return "smdr-host " SMDR_HOST_VERSION;
  return "smdr-host " SMDR_HOST_VERSION " (built from " SMDR_BUILD_COMMIT ")";
}

const char* HostVersion() { return SMDR_HOST_VERSION; }

}  // namespace smdr::host
