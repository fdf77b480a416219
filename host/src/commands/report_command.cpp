// `smdr-host report`: calls grouped by extension, department, destination,
// class, day, hour or site, or the top calls and numbers, from a database.
#include <memory>

#include "commands/command.h"
#include "commands/common_options.h"
#include "commands/reading_command.h"
#include "commands/reading_person.h"
#include "commands/report_sending.h"
#include "people/access_log.h"
#include "people/accounts.h"
#include "session/exit_status.h"
#include "query/call_list_print.h"
#include "query/call_report.h"
#include "query/report_print.h"
#include "query/top_destinations.h"

namespace smdr::host {

static const char kReportCommand[] = "smdr-host report";

namespace {

// The database read, and how many rows the last printing gave.
struct ReportingDatabase {
  ReadingDatabase database;
  // Written by each print function and read afterwards for the access log.
  int64_t rows = 0;
};

// Empty `top` means a grouped report, and then `by` decides the rows. `order` stays empty unless
// typed, because its default depends on which top is asked for.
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
  PersonOptions person;
  bool toManagers = false;
};

}  // namespace

// The reader fills the report and its context together, so this path needs no context from the
// caller. GroupingNamed is dereferenced unchecked: --by accepts a fixed list of words, and this
// function relies on each of them having a grouping.
static int PrintGrouped(StoreReader& db, const ReportRequest& request, const CallFilter& filter, OutputFormat format,
                        CommandOutput& output, int64_t& rows) {
  CallReport report;
  ReportContext context;
  std::string error;
  if (!LoadCallReport(db, filter, *GroupingNamed(request.by), report, error, &context)) {
    return ReadFailed(kReportCommand, error);
  }
  rows = static_cast<int64_t>(report.rows.size());
  PrintCallReport(report, context, filter, format, output);
  return output.Status(kReportCommand);
}

// Whatever is not "duration" is ordered by cost, which covers both an empty order and "cost";
// "count" was refused while parsing.
static int PrintTopCalls(StoreReader& db, const ReportRequest& request, const CallFilter& filter,
                         const ReportContext& context, OutputFormat format, CommandOutput& output, int64_t& rows) {
  const bool byDuration = request.order == "duration";
  CallPage page;
  page.order = byDuration ? CallOrder::kDurationFirst : CallOrder::kCostFirst;
  page.limit = request.limit;
  // The title belongs to the table alone; in the other formats the rows come without it.
  if (format == OutputFormat::kTable) {
    output.Write(ReportHeader(byDuration ? "Longest calls" : "Most expensive calls", filter, context));
  }
  CallListPrinter printer(format, output);
  std::string error;
  // This function counts row by row, so it must start from 0: the same variable may hold the
  // number from an earlier printing.
  rows = 0;
  if (!ForEachCall(db, filter, page, [&printer, &rows](const CallListRow& row) {
        ++rows;
        return printer.Add(row);
      }, error)) {
    return ReadFailed(kReportCommand, error);
  }
  printer.Finish();
  return output.Status(kReportCommand);
}

// Starts from count, which is what an empty order means here. The order chosen is passed to the
// printer too, so that the output matches the ranking.
static int PrintTopNumbers(StoreReader& db, const ReportRequest& request, const CallFilter& filter,
                           const ReportContext& context, OutputFormat format, CommandOutput& output, int64_t& shown) {
  DestinationOrder order = DestinationOrder::kCount;
  if (request.order == "cost") order = DestinationOrder::kCost;
  if (request.order == "duration") order = DestinationOrder::kDuration;
  std::vector<DestinationRow> rows;
  std::string error;
  if (!LoadTopDestinations(db, filter, order, request.limit, rows, error)) return ReadFailed(kReportCommand, error);
  shown = static_cast<int64_t>(rows.size());
  PrintTopDestinations(rows, order, context, filter, format, output);
  return output.Status(kReportCommand);
}

// The words of the access log's row for a report.
static std::string Asked(const ReportRequest& request) {
  return (request.top.empty() ? "by " + request.by : "top " + request.top) + ": " +
         PeriodWords(request.filterOptions.period.since, request.filterOptions.period.until);
}

// Each manager with a mail address gets the report of their own scope,
// masked as their role is, through the outbox.
static int SendToManagers(ReportingDatabase& db, const ReportRequest& request, CallFilter& filter,
                          const PrintInto& print) {
  people::PeopleStore store;
  std::string error;
  // The same choice as for the calls: the accounts come from the central store if --pg was given,
  // otherwise from the local database.
  const bool opened = request.central.conninfo.empty() ? store.OpenLocal(request.dbPath, 5000, error)
                                                       : store.OpenCentral(request.central, false, error);
  std::vector<people::Account> accounts;
  if (!opened || !people::ListAccounts(store, accounts, error)) return ReadFailed(kReportCommand, error);
  int status = kExitClean;
  int sent = 0;
  const std::string subject = "smdr-host report " + Asked(request);
  for (const people::Account& account : accounts) {
    if (account.role != people::Role::kManager || account.mail.empty()) continue;
    // `print` holds this same filter by reference, so setting the scope here is what gives the
    // next report its limits. Passing a copy of the filter to this function would send each
    // manager a report that ignores their scope.
    filter.scope = people::ScopeOf(account, request.person.settings);
    // Reset for each manager, so that a printing that sets no count cannot leave the previous
    // manager's number for the log.
    db.rows = 0;
    const int one = SendOutput(kReportCommand, request.send, subject + " (" + account.name + ")", print, account.mail);
    // One failed mail does not stop the others. With three managers and a failure on the second,
    // the first and third still get theirs, and the failure becomes the exit status.
    if (one != kExitClean) {
      status = one;
      continue;
    }
    ++sent;
    // Logged after SendOutput has succeeded, so a failed sending leaves no row. If the row cannot
    // be written, the loop ends there and later managers are not served.
    people::AccessEntry entry{people::NowSeconds(), account.name, "local", "mailed", Asked(request) + " to " + account.mail,
                              db.rows};
    if (!people::AppendAccess(store, entry, error)) return ReadFailed(kReportCommand, error);
  }
  // Said only if no sending failed either, since a failure also leaves `sent` at 0. The status
  // stays clean.
  if (sent == 0 && status == kExitClean) fprintf(stderr, "%s: no manager has a mail address; nothing was sent\n", kReportCommand);
  return status;
}

// Opens the calls, narrows the filter to the person if one was named, prints or sends, and logs
// last. The filter is copied from the request because the scope is written into it, by
// ReadingPerson::Open or by SendToManagers.
static int RunReport(const ReportRequest& request) {
  ReportingDatabase db;
  if (!db.database.Open(kReportCommand, request.dbPath, request.central)) return kExitRunFailed;
  CallFilter filter = request.filter;
  ReadingPerson person;
  // Must happen before anything is printed: until then the filter has no scope of this account.
  if (request.person.wanted() && !person.Open(kReportCommand, request.dbPath, request.central, request.person, filter)) {
    return kExitRunFailed;
  }
  StoreReader& reader = db.database.reader();
  // Captures `filter` and `db` by reference, so it prints with the scope in force when it is
  // called, and leaves its row count in db.rows.
  auto print = [&](OutputFormat format, CommandOutput& output) {
    // A grouped report reads its header's sites and tariffs in its own pass.
    ReportContext context;
    std::string error;
    if (!request.top.empty() && !LoadReportContext(reader, filter, context, error)) return ReadFailed(kReportCommand, error);
    if (request.top == "calls") return PrintTopCalls(reader, request, filter, context, format, output, db.rows);
    if (request.top == "destinations") return PrintTopNumbers(reader, request, filter, context, format, output, db.rows);
    return PrintGrouped(reader, request, filter, format, output, db.rows);
  };
  int status = kExitClean;
  // Returns directly because SendToManagers writes its own log rows, one per manager; --as-user
  // cannot be combined with it.
  if (request.toManagers) {
    return SendToManagers(db, request, filter, print);
  }
  if (request.send.wanted()) {
    status = SendOutput(kReportCommand, request.send, "smdr-host report " + Asked(request), print);
  } else {
    CommandOutput output;
    status = print(request.format, output);
  }
  // The row is written after the output, when its count is known, and only for a clean run. If it
  // cannot be written the command fails, although the report has already gone out.
  if (request.person.wanted() && status == kExitClean && !person.Log(kReportCommand, "report", Asked(request), db.rows)) {
    return kExitRunFailed;
  }
  return status;
}

void AddReportCommand(CLI::App& app, CommandAction& action) {
  auto request = std::make_shared<ReportRequest>();
  CLI::App* command = app.add_subcommand(
      "report", "calls, durations and costs per extension, department, destination, class, day, hour or site");
  AddDatabaseOption(*command, request->dbPath);
  AddCentralOptions(*command, request->central);
  // The words allowed here must stay in step with what GroupingNamed knows, because PrintGrouped
  // uses its result without a check.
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
  AddPersonOptions(*command, request->person);
  // get_option throws for an unknown name, so this flag has to be added after AddSendOptions and
  // AddPersonOptions.
  command->add_flag("--send-to-managers", request->toManagers,
                    "with --send: instead of the channel's addresses, every manager with a mail address gets the "
                    "report of their own scope, masked as the settings file (--config) says")
      ->needs(command->get_option("--send"))
      ->excludes(command->get_option("--as-user"));
  command->footer(std::string(
                      "Amounts: the sums of the rated calls' costs, in the tariff's currency; \"Per call\" is the "
                      "cost\nper rated call, rounded half up to the cent. The table ends with a totals row (in "
                      "CSV the\nrow \"(total)\", in JSON lines the object with \"total\": true), the exact sum of "
                      "the rows.\n"
                      "Over calls of more than one site an extension is a site's: --by extension then shows each\n"
                      "site's extensions with their site first (in CSV the column site), named from that site's\n"
                      "directory.\n\n") +
                  kCentralReadingNote + kReadingExitStatuses + kSendExitStatuses);
  // The filter is completed from its options first, then the central, sending and person options
  // are finished; each can still refuse the command line before a database is opened.
  command->callback([request, &action] {
    request->filter = FinishCallFilter(request->filterOptions);
    CheckCentralOptions(request->central);
    FinishSendOptions(request->send, request->dbPath, !request->central.conninfo.empty());
    FinishPersonOptions(request->person);
    // --order accepts the same three words for either top, so this combination has to be caught
    // once both are known. Without the check, PrintTopCalls would silently order by cost.
    if (request->top == "calls" && request->order == "count") {
      throw CLI::ValidationError("--order count goes with --top destinations (calls are ordered by cost or duration)");
    }
    action = [request] { return RunReport(*request); };
  });
}

}  // namespace smdr::host
