// One collecting run: the module loaded, the source opened, Run called until
// the input ends or a stop, every output committed. Returns the exit status.
#pragma once

#include "collect/options.h"

namespace smdr::host {

int Collect(const CollectOptions& options);

}  // namespace smdr::host
