// Option checks shared by the commands, so that the same option is spelled
// and checked the same everywhere.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <string_view>

#include "dates/period.h"
#include "query/call_filter.h"
#include "query/record_text.h"

namespace smdr::host {

// How long a command waits for a database that a collector is writing.
inline constexpr int kBusyTimeoutMs = 5000;

// --since and --until, and --period NAME (today, last-month, ...: the days
// of the local calendar, exclusive with both); `withTime` also accepts a
// date and time. The check
// that since is not after until runs in CheckPeriod, once both are known.
void AddPeriodOptions(CLI::App& command, Period& period, bool withTime);
// Throws CLI::ValidationError when since lies after until.
void CheckPeriod(const Period& period);

// The options that pick calls, shared by `calls` and `report`: --since,
// --until (a date, or a date and time), --site, --extension, --department,
// --number-prefix, --class, --min-cost (an amount: 1.50) and --min-duration
// (seconds). Each value is checked as it is parsed.
struct CallFilterOptions {
  Period period;
  std::string minCost;
  CallFilter filter;  // every field but the period and the cost
};
void AddCallFilterOptions(CLI::App& command, CallFilterOptions& options);
// The complete filter, once the command line is parsed. Throws
// CLI::ValidationError when since lies after until.
CallFilter FinishCallFilter(const CallFilterOptions& options);

// A text compared exactly (a site, an extension, a department); `what`
// names it in the message ("a site name").
CLI::Validator FilterText(const char* what);

// --csv and --jsonl (exclusive); neither: an aligned table.
void AddOutputFormatFlags(CLI::App& command, OutputFormat& format);

// This machine's host name, the site of a collector that was given none.
std::string DefaultSiteName();

// HOST:PORT with a port from 1 to 65535 (0 too when `anyPort`: a free port).
CLI::Validator EndpointValidator(bool anyPort);

// A tariff amount such as 0.15 (at most four decimals), and a currency code
// of three capital letters.
CLI::Validator AmountValidator();
CLI::Validator CurrencyValidator();

// A file that can be read, with the reason in the message when it cannot.
CLI::Validator ReadableFile();

}  // namespace smdr::host
