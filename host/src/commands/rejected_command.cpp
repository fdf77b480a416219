// `smdr-host rejected`: the call lines the module refused.
#include <memory>

#include "commands/command.h"
#include "commands/common_options.h"
#include "commands/reading_command.h"
#include "options.h"
#include "query/rejected_print.h"

namespace smdr::host {

static const char kCommand[] = "smdr-host rejected";

namespace {

struct RejectedRequest {
  std::string dbPath = "calls.db";
  CentralSource central;
  Period period;
  RejectedFilter filter;
  OutputFormat format = OutputFormat::kTable;
};

}  // namespace

// Reception times are stored in UTC as YYYY-MM-DDTHH:MM:SSZ.
static std::string ReceivedText(const std::string& start) {
  if (start.empty()) return "";
  std::string text = start;
  text[10] = 'T';
  return text + "Z";
}

static int RunRejected(const RejectedRequest& request) {
  ReadingDatabase db;
  if (!db.Open(kCommand, request.dbPath, request.central)) return kExitRunFailed;
  CommandOutput output;
  RejectedPrinter printer(request.format, output);
  std::string error;
  if (!ForEachRejected(db.reader(), request.filter, [&printer](const RejectedRow& row) { return printer.Add(row); },
                       error)) {
    return ReadFailed(kCommand, error);
  }
  printer.Finish();
  return output.Status(kCommand);
}

void AddRejectedCommand(CLI::App& app, CommandAction& action) {
  auto request = std::make_shared<RejectedRequest>();
  CLI::App* command = app.add_subcommand("rejected", "the call lines the driver module refused, oldest first");
  AddDatabaseOption(*command, request->dbPath);
  AddCentralOptions(*command, request->central);
  AddPeriodOptions(*command, request->period, true);
  command->get_option("--since")->description("only lines received on or after this (UTC)");
  command->get_option("--until")->description("only lines received on or before this (UTC; a date: the whole day)");
  command->add_option("--site", request->filter.site, "only lines received at this site")
      ->check(FilterText("a site name"));
  AddOutputFormatFlags(*command, request->format);
  command->footer(std::string("Control bytes of the line are shown escaped (\\xNN).\n\n") +
                  kReadingExitStatuses);
  command->callback([request, &action] {
    CheckPeriod(request->period);
    CheckCentralOptions(request->central);
    request->filter.sinceReceived = ReceivedText(request->period.SinceStart());
    request->filter.untilReceived = ReceivedText(request->period.UntilStart());
    action = [request] { return RunRejected(*request); };
  });
}

}  // namespace smdr::host
