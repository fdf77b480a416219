// `smdr-host calls`: the individual calls a filter picks.
#include <memory>

#include "commands/command.h"
#include "commands/common_options.h"
#include "commands/reading_command.h"
#include "commands/reading_person.h"
#include "commands/report_sending.h"
#include "session/exit_status.h"
#include "query/call_list_print.h"

namespace smdr::host {

static const char kCallsCommand[] = "smdr-host calls";

namespace {

// filterOptions holds what was typed and filter what FinishCallFilter made of it. The typed period
// is still needed later, for the words of the mail's subject and the access log.
struct CallsRequest {
  std::string dbPath = "calls.db";
  CentralSource central;
  CallFilterOptions filterOptions;
  CallFilter filter;
  int64_t limit = 0;
  OutputFormat format = OutputFormat::kTable;
  SendOptions send;
  PersonOptions person;
};

}  // namespace

// Opens the database, then the person if one is asked for, prints or sends the list, and logs the
// access last.
static int RunCalls(const CallsRequest& request) {
  ReadingDatabase db;
  if (!db.Open(kCallsCommand, request.dbPath, request.central)) return kExitRunFailed;
  // Copied because request is const; person.Open is handed this filter, and print below reads it
  // afterwards, so the order of the two matters.
  CallFilter filter = request.filter;
  ReadingPerson person;
  if (request.person.wanted() && !person.Open(kCallsCommand, request.dbPath, request.central, request.person, filter)) {
    return kExitRunFailed;
  }
  int64_t rows = 0;
  // Written as a function of format and output so that SendOutput can call it with its own, while
  // the plain run passes the requested format and a local output.
  auto print = [&](OutputFormat format, CommandOutput& output) {
    CallListPrinter printer(format, output);
    CallPage page;
    page.limit = request.limit;
    std::string error;
    // Reset at the start of each printing, so that printing the list twice does not double the
    // logged count: 40 calls printed twice stay 40.
    rows = 0;
    if (!ForEachCall(db.reader(), filter, page,
                     [&printer, &rows](const CallListRow& row) {
                       // Counted before the printer takes the row, so the row at which Add returns
                       // false is included.
                       ++rows;
                       return printer.Add(row);
                     },
                     error)) {
      return ReadFailed(kCallsCommand, error);
    }
    printer.Finish();
    return output.Status(kCallsCommand);
  };
  const std::string asked = PeriodWords(request.filterOptions.period.since, request.filterOptions.period.until);
  int status = kExitClean;
  if (request.send.wanted()) {
    status = SendOutput(kCallsCommand, request.send, "smdr-host calls: " + asked, print);
  } else {
    CommandOutput output;
    status = print(request.format, output);
  }
  // Only a run that ended clean is logged. If the log entry cannot be written the run fails,
  // although the list has already been printed or sent.
  if (request.person.wanted() && status == kExitClean && !person.Log(kCallsCommand, "calls", asked, rows)) {
    return kExitRunFailed;
  }
  return status;
}

void AddCallsCommand(CLI::App& app, CommandAction& action) {
  auto request = std::make_shared<CallsRequest>();
  CLI::App* command = app.add_subcommand("calls", "the stored calls, one a line, oldest first");
  AddDatabaseOption(*command, request->dbPath);
  AddCentralOptions(*command, request->central);
  AddCallFilterOptions(*command, request->filterOptions);
  // The smallest accepted value is 1, so a limit of 0 in the request can only mean that the option
  // was not given.
  command->add_option("--limit", request->limit, "at most this many calls (the oldest)")
      ->check(CLI::Range(int64_t{1}, int64_t{1'000'000'000}));
  AddOutputFormatFlags(*command, request->format);
  AddSendOptions(*command, request->send);
  AddPersonOptions(*command, request->person);
  command->footer(std::string("Texts from the PBX are shown as UTF-8 with control bytes escaped (\\xNN); the cost "
                              "is empty\n(\"-\" in the table) for a call no tariff priced.\n\n") +
                  kCentralReadingNote + kReadingExitStatuses + kSendExitStatuses);
  // Runs after parsing and turns the typed values into checked ones. A problem thrown here ends
  // the run before the action is set, so RunCalls can rely on the finished filter and options.
  command->callback([request, &action] {
    request->filter = FinishCallFilter(request->filterOptions);
    CheckCentralOptions(request->central);
    FinishSendOptions(request->send, request->dbPath, !request->central.conninfo.empty());
    FinishPersonOptions(request->person);
    action = [request] { return RunCalls(*request); };
  });
}

}  // namespace smdr::host
