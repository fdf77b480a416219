// Option checks shared by the commands, so that the same option is spelled
// and checked the same everywhere.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <string_view>

namespace smdr::host {

// YYYY-MM-DD naming a day that exists.
bool IsCalendarDate(std::string_view text);
// YYYY-MM-DD, or YYYY-MM-DD HH:MM or YYYY-MM-DD HH:MM:SS (a "T" may stand for
// the space), naming a time that exists.
bool IsDateOrDateTime(std::string_view text);

// A period of calls by their start: either bound may be empty (open), a
// date alone means the whole day.
struct Period {
  std::string since;
  std::string until;
  // The bounds as call_start texts ("YYYY-MM-DD HH:MM:SS"); an open bound
  // gives an empty text.
  std::string SinceStart() const;
  std::string UntilStart() const;
};

// --since and --until; `withTime` also accepts a date and time. The check
// that since is not after until runs in CheckPeriod, once both are known.
void AddPeriodOptions(CLI::App& command, Period& period, bool withTime);
// Throws CLI::ValidationError when since lies after until.
void CheckPeriod(const Period& period);

// This machine's host name, the site of a collector that was given none.
std::string DefaultSiteName();

// HOST:PORT with a port from 1 to 65535 (0 too when `anyPort`: a free port).
CLI::Validator EndpointValidator(bool anyPort);

// A file that can be read, with the reason in the message when it cannot.
CLI::Validator ReadableFile();

}  // namespace smdr::host
