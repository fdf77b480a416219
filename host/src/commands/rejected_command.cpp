// `smdr-host rejected`: the call lines the module refused, and the lines it
// passed over that look like one.
#include <time.h>

#include <cstdio>
#include <memory>

#include "commands/command.h"
#include "commands/common_options.h"
#include "commands/reading_command.h"
#include "commands/report_sending.h"
#include "session/exit_status.h"
#include "query/rejected_print.h"

namespace smdr::host {

static const char kRejectedCommand[] = "smdr-host rejected";

namespace {

// The filter's two reception bounds are not options themselves: the callback derives them from
// `period` once parsing is done.
struct RejectedRequest {
  std::string dbPath = "calls.db";
  CentralSource central;
  Period period;
  RejectedFilter filter;
  OutputFormat format = OutputFormat::kTable;
  SendOptions send;
};

}  // namespace

// Reception times are stored in UTC as YYYY-MM-DDTHH:MM:SSZ. A --period
// names days of the local calendar, whose bounds are turned into UTC.
static std::string ReceivedText(const std::string& start, bool local) {
  if (start.empty()) return "";
  std::string text = start;
  if (local) {
    // Traced for a named period in a zone two hours ahead of UTC: "2024-07-01 00:00:00" becomes
    // "2024-06-30 22:00:00" here, and leaves the function as "2024-06-30T22:00:00Z".
    tm fields = {};
    // All six numbers must be read; otherwise the text goes on unconverted.
    if (sscanf(start.c_str(), "%d-%d-%d %d:%d:%d", &fields.tm_year, &fields.tm_mon, &fields.tm_mday, &fields.tm_hour,
               &fields.tm_min, &fields.tm_sec) == 6) {
      // tm counts years from 1900 and months from 0, so 2024-07 is stored as 124 and 6.
      fields.tm_year -= 1900;
      fields.tm_mon -= 1;
      // -1 lets mktime find out whether summer time applied on that day; 0 would shift summer
      // bounds by the zone's summer time offset.
      fields.tm_isdst = -1;
      const time_t when = mktime(&fields);
      tm utc = {};
      gmtime_r(&when, &utc);
      char buffer[32];
      strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &utc);
      text = buffer;
    }
  }
  // Index 10 is the separator after YYYY-MM-DD, so a start that is not empty must carry a time
  // after its date. With the T and the Z the bound has the form of the stored times.
  text[10] = 'T';
  return text + "Z";
}

static int RunRejected(const RejectedRequest& request) {
  ReadingDatabase db;
  if (!db.Open(kRejectedCommand, request.dbPath, request.central)) return kExitRunFailed;
  // Written as a function of format and output because it serves two callers: SendOutput, and the
  // plain print to standard output below. Finish is reached only when every row was read without
  // an error.
  auto print = [&](OutputFormat format, CommandOutput& output) {
    RejectedPrinter printer(format, output);
    std::string error;
    if (!ForEachRejected(db.reader(), request.filter,
                         [&printer](const RejectedRow& row) { return printer.Add(row); }, error)) {
      return ReadFailed(kRejectedCommand, error);
    }
    printer.Finish();
    return output.Status(kRejectedCommand);
  };
  if (request.send.wanted()) {
    return SendOutput(kRejectedCommand, request.send,
                      "smdr-host rejected: " + PeriodWords(request.period.since, request.period.until), print);
  }
  CommandOutput output;
  return print(request.format, output);
}

void AddRejectedCommand(CLI::App& app, CommandAction& action) {
  auto request = std::make_shared<RejectedRequest>();
  CLI::App* command = app.add_subcommand(
      "rejected", "the call lines the driver module refused or passed over (not-a-call), oldest first");
  AddDatabaseOption(*command, request->dbPath);
  AddCentralOptions(*command, request->central);
  AddPeriodOptions(*command, request->period, true);
  // AddPeriodOptions has just created these two options, and get_option throws for a name it does
  // not know, so the new descriptions must come after that call.
  command->get_option("--since")->description("only lines received on or after this (UTC)");
  command->get_option("--until")->description("only lines received on or before this (UTC; a date: the whole day)");
  command->add_option("--site", request->filter.site, "only lines received at this site")
      ->check(FilterText("a site name"));
  AddOutputFormatFlags(*command, request->format);
  AddSendOptions(*command, request->send);
  command->footer(std::string("Control bytes of the line are shown escaped (\\xNN).\n\n") +
                  kReadingExitStatuses + kSendExitStatuses);
  // CheckPeriod comes before the bounds are derived from the period. A named period means local
  // days and is converted to UTC; bounds typed with --since and --until are already UTC and just
  // change form.
  command->callback([request, &action] {
    CheckPeriod(request->period);
    CheckCentralOptions(request->central);
    FinishSendOptions(request->send, request->dbPath, !request->central.conninfo.empty());
    const bool local = !request->period.named.empty();
    request->filter.sinceReceived = ReceivedText(request->period.SinceStart(), local);
    request->filter.untilReceived = ReceivedText(request->period.UntilStart(), local);
    action = [request] { return RunRejected(*request); };
  });
}

}  // namespace smdr::host
