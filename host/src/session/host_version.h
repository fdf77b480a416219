// The name and version --version shows.
#pragma once

namespace smdr::host {

const char* HostVersionText();

}  // namespace smdr::host
