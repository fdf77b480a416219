// `smdr-host audit`: the access log, who looked at or exported what.
#include <cstdio>
#include <memory>

#include "commands/command.h"
#include "commands/common_options.h"
#include "commands/people_options.h"
#include "dates/iso_date.h"
#include "people/access_log.h"
#include "query/command_output.h"
#include "query/record_text.h"
#include "query/text_table.h"
#include "session/exit_status.h"

namespace smdr::host {

static const char kAuditCommand[] = "smdr-host audit";

namespace {
// The times stay as typed until they are used, because the same text means different seconds as a
// start and as an end.
struct AuditRequest {
  PeopleSource source;
  std::string since;
  std::string until;
  std::string user;
  OutputFormat format = OutputFormat::kTable;
};
}  // namespace

// Works like the other listings: rows come through a callback, CSV and JSON lines are written at
// once and the table at the end. Failure to open the store or to read it gives kExitRunFailed.
static int ListAccess(const AuditRequest& request) {
  WritableDatabase local;
  people::PeopleStore store;
  if (!OpenPeopleStore(kAuditCommand, request.source, local, store)) return kExitRunFailed;
  people::AccessFilter filter;
  // The flag picks which end of a bare date is meant: its start for since, its last moment for
  // until. The same date in both therefore covers that whole day. An empty text leaves the
  // filter's limit as it was built.
  if (!request.since.empty()) filter.sinceS = UtcSecondsOf(request.since, false);
  if (!request.until.empty()) filter.untilS = UtcSecondsOf(request.until, true);
  filter.user = request.user;
  CommandOutput output;
  TextTable table({{"Time (UTC)"}, {"User"}, {"Address"}, {"Action"}, {"What"}, {"Rows", true}});
  if (request.format == OutputFormat::kCsv) output.Write("time_utc,user,address,action,what,rows\r\n");
  std::string error;
  const bool read = people::ForEachAccess(store, filter, [&](const people::AccessEntry& entry) {
    // Converted once, ahead of the switch, so that the three formats show the same time text.
    const std::string when = UtcTextOfSeconds(entry.atS);
    switch (request.format) {
      case OutputFormat::kTable:
        table.AddRow({when, ShownText(entry.user), ShownText(entry.address), entry.action, ShownText(entry.what),
                      entry.rows ? std::to_string(*entry.rows) : ""});
        return true;
      case OutputFormat::kCsv: {
        CsvRecord record;
        record.Plain(when).Text(entry.user).Text(entry.address).Plain(entry.action).Text(entry.what);
        // An entry without a row count gives an empty field, while a counted zero is written as 0;
        // the table keeps the same difference, and JSON receives the optional itself.
        record.Plain(entry.rows ? std::to_string(*entry.rows) : "");
        return output.Write(record.Line());
      }
      case OutputFormat::kJsonLines: {
        JsonRecord record;
        record.Text("time_utc", when).Text("user", entry.user).Text("address", entry.address);
        record.Text("action", entry.action).Text("what", entry.what).OptionalNumber("rows", entry.rows);
        return output.Write(record.Line());
      }
    }
    return true;
  }, error);
  if (!read) {
    fprintf(stderr, "%s: %s\n", kAuditCommand, error.c_str());
    return kExitRunFailed;
  }
  // The table is rendered only after a complete read, so a failed one leaves no partial table.
  if (request.format == OutputFormat::kTable) output.Write(table.Render());
  output.Finish();
  return output.Status(kAuditCommand);
}

void AddAuditCommand(CLI::App& app, CommandAction& action) {
  auto request = std::make_shared<AuditRequest>();
  CLI::App* command = app.add_subcommand(
      "audit", "the access log: every login, failed login, logout, page of calls, export and report run for a "
               "person, oldest first");
  AddPeopleSourceOptions(*command, request->source);
  // CLI11 takes an empty string from a validator as acceptance and anything else as the message to
  // show.
  auto when = [](const std::string& text) -> std::string {
    if (IsDateOrDateTime(text)) return "";
    return "takes a date (YYYY-MM-DD) or a date and time (YYYY-MM-DD HH:MM[:SS]), in UTC";
  };
  command->add_option("--since", request->since, "only rows from this time on (UTC)")->check(CLI::Validator(when, "DATE[ TIME]"));
  command->add_option("--until", request->until, "only rows up to this time (UTC; a date: the whole day)")
      ->check(CLI::Validator(when, "DATE[ TIME]"));
  command->add_option("--user", request->user, "only the rows of this account (or name tried)");
  AddOutputFormatFlags(*command, request->format);
  command->footer(
      "Actions: login, login-failed, login-refused (too soon after failed ones), logout, page (a page of calls,\n"
      "rejected lines or alerts), export (/calls.csv), report and calls (run with --as-user), mailed (a\n"
      "manager's report). Rows: how many the page, file or report gave.\n"
      "Exit status: 0 listed; 1 the database or the central store could not be read; 2 wrong command line.");
  // Checks that involve more than one option wait for this callback, when every value is known.
  command->callback([request, &action] {
    CheckPeopleSource(request->source);
    // Compared as seconds with the same flags as ListAccess uses, not as text. A since at 10:00
    // and an until that is the bare date of the same day pass, because the until reaches to the
    // end of that day, although its text would sort first.
    if (!request->since.empty() && !request->until.empty() &&
        UtcSecondsOf(request->since, false) > UtcSecondsOf(request->until, true)) {
      throw CLI::ValidationError("--since " + request->since + " lies after --until " + request->until);
    }
    action = [request] { return ListAccess(*request); };
  });
}

}  // namespace smdr::host
