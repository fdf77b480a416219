// The reports as an aligned table under a header that says which calls and
// which tariffs are behind them, as CSV, or as JSON lines.
#pragma once

#include <vector>

#include "query/call_filter.h"
#include "query/call_list.h"
#include "query/call_report.h"
#include "query/command_output.h"
#include "query/record_text.h"
#include "query/report_context.h"
#include "query/top_destinations.h"

namespace smdr::host {

// "Period: ...", "Sites: ...", "Tariffs: ..." lines, then a blank line.
std::string ReportHeader(const std::string& title, const CallFilter& filter, const ReportContext& context);

bool PrintCallReport(const CallReport& report, const ReportContext& context, const CallFilter& filter,
                     OutputFormat format, CommandOutput& output);
bool PrintTopDestinations(const std::vector<DestinationRow>& rows, DestinationOrder order,
                          const ReportContext& context, const CallFilter& filter, OutputFormat format,
                          CommandOutput& output);

}  // namespace smdr::host
