// The name and version --version shows.
#pragma once

namespace smdr::host {

const char* HostVersionText();
// The version alone ("1.0.0").
const char* HostVersion();

}  // namespace smdr::host
