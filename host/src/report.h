// `smdr-host report`: calls per extension from a database of stored calls.
#pragma once

#include "options.h"

namespace smdr::host {

int PrintReport(const ReportOptions& options);

}  // namespace smdr::host
