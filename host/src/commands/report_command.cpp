// `smdr-host report`: calls grouped by extension, department, destination,
// class, day, hour or site, or the top calls and numbers, from a database.
#include <memory>

#include "commands/command.h"
#include "commands/common_options.h"
#include "commands/reading_command.h"
#include "commands/report_sending.h"
#include "session/exit_status.h"
#include "query/call_list_print.h"
#include "query/call_report.h"
#include "query/report_print.h"
#include "query/top_destinations.h"

namespace smdr::host {

static const char kCommand[] = "smdr-host report";

namespace {

struct ReportRequest {
  std::string dbPath = "calls.db";
  CentralSource central;
  CallFilterOptions filterOptions;
  CallFilter filter;
  std::string by = "extension";
  std::string top;    // "", calls or destinations
  std::string order;  // "": cost for calls, count for destinations
  int64_t limit = 10;
  OutputFormat format = OutputFormat::kTable;
  SendOptions send;
};

}  // namespace

static int PrintGrouped(StoreReader& db, const ReportRequest& request, OutputFormat format, CommandOutput& output) {
  CallReport report;
  ReportContext context;
  std::string error;
  if (!LoadCallReport(db, request.filter, *GroupingNamed(request.by), report, error, &context)) {
    return ReadFailed(kCommand, error);
  }
  PrintCallReport(report, context, request.filter, format, output);
  return output.Status(kCommand);
}

static int PrintTopCalls(StoreReader& db, const ReportRequest& request, const ReportContext& context,
                         OutputFormat format, CommandOutput& output) {
  const bool byDuration = request.order == "duration";
  CallPage page;
  page.order = byDuration ? CallOrder::kDurationFirst : CallOrder::kCostFirst;
  page.limit = request.limit;
  if (format == OutputFormat::kTable) {
    output.Write(ReportHeader(byDuration ? "Longest calls" : "Most expensive calls", request.filter, context));
  }
  CallListPrinter printer(format, output);
  std::string error;
  if (!ForEachCall(db, request.filter, page, [&printer](const CallListRow& row) { return printer.Add(row); },
                   error)) {
    return ReadFailed(kCommand, error);
  }
  printer.Finish();
  return output.Status(kCommand);
}

static int PrintTopNumbers(StoreReader& db, const ReportRequest& request, const ReportContext& context,
                           OutputFormat format, CommandOutput& output) {
  DestinationOrder order = DestinationOrder::kCount;
  if (request.order == "cost") order = DestinationOrder::kCost;
  if (request.order == "duration") order = DestinationOrder::kDuration;
  std::vector<DestinationRow> rows;
  std::string error;
  if (!LoadTopDestinations(db, request.filter, order, request.limit, rows, error)) return ReadFailed(kCommand, error);
  PrintTopDestinations(rows, order, context, request.filter, format, output);
  return output.Status(kCommand);
}

static int RunReport(const ReportRequest& request) {
  ReadingDatabase db;
  if (!db.Open(kCommand, request.dbPath, request.central)) return kExitRunFailed;
  // A grouped report reads its header's sites and tariffs in its own pass.
  ReportContext context;
  std::string error;
  if (!request.top.empty() && !LoadReportContext(db.reader(), request.filter, context, error)) {
    return ReadFailed(kCommand, error);
  }
  auto print = [&](OutputFormat format, CommandOutput& output) {
    if (request.top == "calls") return PrintTopCalls(db.reader(), request, context, format, output);
    if (request.top == "destinations") return PrintTopNumbers(db.reader(), request, context, format, output);
    return PrintGrouped(db.reader(), request, format, output);
  };
  if (request.send.wanted()) {
    const std::string what = request.top.empty() ? "by " + request.by : "top " + request.top;
    return SendOutput(kCommand, request.send,
                      "smdr-host report " + what + ": " +
                          PeriodWords(request.filterOptions.period.since, request.filterOptions.period.until),
                      print);
  }
  CommandOutput output;
  return print(request.format, output);
}

void AddReportCommand(CLI::App& app, CommandAction& action) {
  auto request = std::make_shared<ReportRequest>();
  CLI::App* command = app.add_subcommand(
      "report", "calls, durations and costs per extension, department, destination, class, day, hour or site");
  AddDatabaseOption(*command, request->dbPath);
  AddCentralOptions(*command, request->central);
  CLI::Option* by = command->add_option("--by", request->by, "what each row is")
                        ->check(CLI::IsMember({"extension", "department", "destination", "class", "day", "hour", "site"}))
                        ->capture_default_str();
  CLI::Option* top =
      command->add_option("--top", request->top, "instead: the top calls, or the most dialled numbers")
          ->check(CLI::IsMember({"calls", "destinations"}));
  command->add_option("--order", request->order, "the top by cost, duration or count (destinations only)")
      ->check(CLI::IsMember({"cost", "duration", "count"}))
      ->needs(top);
  command->add_option("--limit", request->limit, "how many of the top to show")
      ->check(CLI::Range(int64_t{1}, int64_t{1'000'000}))
      ->capture_default_str()
      ->needs(top);
  by->excludes(top);
  AddCallFilterOptions(*command, request->filterOptions);
  AddOutputFormatFlags(*command, request->format);
  AddSendOptions(*command, request->send);
  command->footer(std::string(
                      "Amounts: the sums of the rated calls' costs, in the tariff's currency; \"Per call\" is the "
                      "cost\nper rated call, rounded half up to the cent. The table ends with a totals row (in "
                      "CSV the\nrow \"(total)\", in JSON lines the object with \"total\": true), the exact sum of "
                      "the rows.\n"
                      "Over calls of more than one site an extension is a site's: --by extension then shows each\n"
                      "site's extensions with their site first (in CSV the column site), named from that site's\n"
                      "directory.\n\n") +
                  kCentralReadingNote + kReadingExitStatuses + kSendExitStatuses);
  command->callback([request, &action] {
    request->filter = FinishCallFilter(request->filterOptions);
    CheckCentralOptions(request->central);
    FinishSendOptions(request->send, request->dbPath, !request->central.conninfo.empty());
    if (request->top == "calls" && request->order == "count") {
      throw CLI::ValidationError("--order count goes with --top destinations (calls are ordered by cost or duration)");
    }
    action = [request] { return RunReport(*request); };
  });
}

}  // namespace smdr::host
