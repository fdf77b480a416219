/*
 * Turns command-line text into values the commands can use, refusing bad text while it is parsed.
 * Each check is a CLI::Validator around a lambda that returns an empty string to accept and the
 * rest of the error message to refuse. Options are bound by reference to structs the caller owns,
 * so those have to outlive the parsing. Rules that need two values wait until parsing is over:
 * CheckPeriod compares the two ends, and FinishCallFilter calls it before it completes the filter.
 */
#include "commands/common_options.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "dates/iso_date.h"
#include "query/filter_values.h"
#include "query/money.h"
#include "accounting/money.h"
#include "sources/endpoint.h"

namespace smdr::host {

void AddPeriodOptions(CLI::App& command, Period& period, bool withTime) {
  const char* shape = withTime ? "a date (YYYY-MM-DD) or a date and time (YYYY-MM-DD HH:MM[:SS])"
                               : "a date (YYYY-MM-DD)";
  // Both captures are copies: `shape` points at a string literal, so the check stays valid after
  // this function returns.
  auto check = [withTime, shape](const std::string& text) -> std::string {
    if (withTime ? IsDateOrDateTime(text) : IsCalendarDate(text)) return "";
    return "takes " + std::string(shape) + " that exists, not \"" + text + "\"";
  };
  command.add_option("--since", period.since, "only calls that started on or after this")
      ->check(CLI::Validator(check, withTime ? "DATE[ TIME]" : "DATE"));
  CLI::Option* until =
      command.add_option("--until", period.until, "only calls that started on or before this (a date: the whole day)")
          ->check(CLI::Validator(check, withTime ? "DATE[ TIME]" : "DATE"));
  CLI::Option* since = command.get_option("--since");
  std::string names;
  for (const char* name : kPeriodNames) names += std::string(names.empty() ? "" : ", ") + name;
  auto known = [names](const std::string& text) -> std::string {
    if (CalendarPeriodName(text)) return "";
    return "takes " + names + " (or the same with _ for -), not \"" + text + "\"";
  };
  CLI::Option* named = command
                           .add_option_function<std::string>(
                               "--period",
                               [&period](const std::string& name) {
                                 // The name becomes two dates here, at parse time, so a run that
                                 // passes midnight keeps the days it began with. The `known` check
                                 // below runs before this callback and refuses an unknown name
                                 // with a message. The dereference relies on CalendarPeriodName
                                 // knowing each name for which NamedPeriod gives days.
                                 const std::optional<DayRange> days = NamedPeriod(name, LocalToday());
                                 if (!days) return;
                                 period.named = *CalendarPeriodName(name);
                                 period.since = days->first;
                                 period.until = days->last;
                               },
                               "instead of --since and --until: a period of the local calendar (weeks start on "
                               "Monday): " + names + ", also spelled with _ (last_month)")
                           ->check(CLI::Validator(known, "NAME"));
  // --period writes the same two fields as --since and --until. Without the exclusion, one would
  // silently overwrite the other.
  named->excludes(since)->excludes(until);
}

void CheckPeriod(const Period& period) {
  if (!period.SinceAfterUntil()) return;
  throw CLI::ValidationError("--since " + period.since + " lies after --until " + period.until);
}

// Only the pointer `what` is kept, not a copy of the text, so it must live as long as the
// validator; string literals do.
CLI::Validator FilterText(const char* what) {
  auto check = [what](const std::string& text) -> std::string {
    if (IsFilterText(text)) return "";
    return std::string("takes ") + what + " of 1 to " + std::to_string(kMaxFilterText) +
           " characters without control characters";
  };
  return CLI::Validator(check, "TEXT");
}

void AddCallFilterOptions(CLI::App& command, CallFilterOptions& options) {
  AddPeriodOptions(command, options.period, true);
  // `filter` names a member of the caller's `options`, so the --min-duration callback that
  // captures it still writes to the right object after this function returns.
  CallFilter& filter = options.filter;
  command.add_option("--site", filter.site, "only calls collected at this site")->check(FilterText("a site name"));
  command.add_option("--extension", filter.extension, "only calls from this extension")
      ->check(FilterText("an extension"));
  command.add_option("--department", filter.department, "only calls from extensions of this department (directory)")
      ->check(FilterText("a department"));
  auto prefix = [](const std::string& text) -> std::string {
    if (IsNumberPrefix(text)) return "";
    return "takes 1 to " + std::to_string(kMaxNumberPrefix) + " digits, * and #, not \"" + text + "\"";
  };
  command.add_option("--number-prefix", filter.numberPrefix, "only calls to numbers that start with these digits")
      ->check(CLI::Validator(prefix, "DIGITS"));
  auto callClass = [](const std::string& text) -> std::string {
    if (IsCallClass(text)) return "";
    return "takes one of " + std::string(CallClassList()) + ", not \"" + text + "\"";
  };
  command.add_option("--class", filter.callClass, "only calls of this class (from the tariff)")
      ->check(CLI::Validator(callClass, "CLASS"));
  // Only the verdict counts here and the parsed cents are dropped; the option keeps its text, and
  // FinishCallFilter parses it again.
  auto amount = [](const std::string& text) -> std::string {
    int64_t cents = 0;
    if (ParseAmountCents(text, cents)) return "";
    return "takes an amount such as 1.50 (at most two decimals), not \"" + text + "\"";
  };
  command.add_option("--min-cost", options.minCost, "only calls that cost at least this much (e.g. 1.50)")
      ->check(CLI::Validator(amount, "AMOUNT"));
  // The callback runs only when the option is given, so without it minDurationSeconds keeps its
  // initial value. The range includes both ends: 0 is accepted.
  command
      .add_option_function<int64_t>(
          "--min-duration", [&filter](const int64_t& seconds) { filter.minDurationSeconds = seconds; },
          "only calls that lasted at least this many seconds")
      ->check(CLI::Range(int64_t{0}, int64_t{kMaxFilterDurationSeconds}));
}

// Works on a copy, so the parsed options stay as they were and the call can be repeated.
CallFilter FinishCallFilter(const CallFilterOptions& options) {
  CheckPeriod(options.period);
  CallFilter filter = options.filter;
  filter.sinceStart = options.period.SinceStart();
  filter.untilStart = options.period.UntilStart();
  int64_t cents = 0;
  // An empty text means --min-cost was not given, and minCostCents is then left alone rather than
  // set to 0. With 1.50, it becomes 150.
  if (!options.minCost.empty() && ParseAmountCents(options.minCost, cents)) filter.minCostCents = cents;
  return filter;
}

// `format` is written only when a flag is given, so the caller's initial value decides what
// happens with neither.
void AddOutputFormatFlags(CLI::App& command, OutputFormat& format) {
  CLI::Option* csv = command.add_flag_callback(
      "--csv", [&format] { format = OutputFormat::kCsv; }, "CSV with a header row instead of an aligned table");
  CLI::Option* jsonl = command.add_flag_callback(
      "--jsonl", [&format] { format = OutputFormat::kJsonLines; }, "JSON lines (one object a line) instead");
  csv->excludes(jsonl);
}

// A name or an address: letters, digits, dots, dashes and underscores, or
// inside brackets an IPv6 address. Only a listening address may leave the
// host out (every address).
static bool IsHostText(const std::string& host, bool mayBeEmpty, bool bracketed) {
  // An empty host passes only where `mayBeEmpty` is set, and not in brackets, so empty brackets
  // are refused even for a listening address.
  if (host.empty()) return mayBeEmpty && !bracketed;
  // In brackets only the characters are checked, not the form of the address. A null list selects
  // the rule for plain names below.
  const char* allowed = bracketed ? "0123456789abcdefABCDEF:.%" : nullptr;
  for (const char c : host) {
    if (allowed != nullptr) {
      if (std::strchr(allowed, c) == nullptr) return false;
      continue;
    }
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    if (!plain) return false;
  }
  return true;
}

// `anyPort` loosens two rules together: it admits port 0, and it lets the host be empty.
CLI::Validator EndpointValidator(bool anyPort) {
  auto check = [anyPort](const std::string& text) -> std::string {
    Endpoint endpoint;
    // Brackets are looked for in the whole text, because IsHostText does not accept them as
    // characters: endpoint.host has to arrive without them.
    if (!ParseEndpoint(text, endpoint) || !IsHostText(endpoint.host, anyPort, text.starts_with("["))) {
      return "takes HOST:PORT (or [IPv6]:PORT), not \"" + text + "\"";
    }
    unsigned port = 0;
    const char* end = endpoint.port.data() + endpoint.port.size();
    const auto [ptr, ec] = std::from_chars(endpoint.port.data(), end, port);
    const unsigned lowest = anyPort ? 0 : 1;
    // from_chars stops at the first character that is no digit, so 80x parses as 80 but leaves
    // `ptr` short of `end` and is refused. An empty port or a minus sign gives an error code, as
    // does a number too large for unsigned; 65536 fits and fails the last test.
    if (ec != std::errc() || ptr != end || port < lowest || port > 65535) {
      return "has port " + endpoint.port + ": a port is a number from " + std::to_string(lowest) + " to 65535";
    }
    return "";
  };
  return CLI::Validator(check, "HOST:PORT");
}

std::string DefaultSiteName() {
  char name[256] = "";
  // One byte less than the buffer is offered, so the final zero survives even when a long name is
  // cut without a terminator. A failed call or an empty name gives "local".
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "local";
  return name;
}

CLI::Validator AmountValidator() {
  auto check = [](const std::string& text) -> std::string {
    // This is the parser in `accounting`, not the ParseAmountCents used for --min-cost. A null
    // fault means the amount was accepted; otherwise the fault text ends the message.
    const accounting::ParsedAmount amount = accounting::ParseAmount(text);
    if (amount.fault == nullptr) return "";
    return "takes an amount such as 0.15, not \"" + text + "\": " + amount.fault;
  };
  return CLI::Validator(check, "AMOUNT");
}

CLI::Validator CurrencyValidator() {
  auto check = [](const std::string& text) -> std::string {
    // The length is tested first and the loop can only turn the result false: EUR passes, while
    // eur and EURO do not.
    bool letters = text.size() == 3;
    for (char c : text) letters = letters && c >= 'A' && c <= 'Z';
    if (letters) return "";
    return "takes a currency code of three capital letters (EUR), not \"" + text + "\"";
  };
  return CLI::Validator(check, "CODE");
}

CLI::Validator ReadableFile() {
  auto check = [](const std::string& path) -> std::string {
    // Opening the file tests existence and permission in one step, and errno supplies the reason.
    // The descriptor is closed at once, so a command that uses the file has to open it again and
    // handle a failure of its own.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "cannot read " + path + ": " + strerror(errno);
    close(fd);
    return "";
  };
  return CLI::Validator(check, "FILE");
}

}  // namespace smdr::host
