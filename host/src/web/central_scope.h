// Which central rows a page needs, read from its own query parameters: the
// period (and site) it shows, so that `serve --pg` copies no more than that.
#pragma once

#include "forward/central_snapshot.h"
#include "web/exchange.h"

namespace smdr::host::web {

// Parameters the page refuses give a scope of nothing: the page answers 400
// without the central store's rows.
SnapshotScope ScopeOfRequest(const Request& request, const SiteSettings& settings);

}  // namespace smdr::host::web
