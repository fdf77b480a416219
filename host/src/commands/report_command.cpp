// `smdr-host report`: calls per extension.
#include <memory>

#include "commands/command.h"
#include "commands/common_options.h"
#include "report.h"

namespace smdr::host {

void AddReportCommand(CLI::App& app, CommandAction& action) {
  struct Parsed {
    ReportOptions report;
    Period period;
  };
  auto parsed = std::make_shared<Parsed>();
  CLI::App* command = app.add_subcommand("report", "calls per extension from a database smdr-host filled");
  command->add_option("--db", parsed->report.dbPath, "the database")->capture_default_str();
  AddPeriodOptions(*command, parsed->period, false);
  command->add_option("--top", parsed->report.topNumbers, "how many of the most dialled numbers to show")
      ->check(CLI::Range(0, 100))->capture_default_str();
  command->add_flag("--csv", parsed->report.csv, "CSV instead of an aligned table");
  command->footer("Exit status: 0 printed, 1 the database could not be read, 2 wrong command line.");
  command->callback([parsed, &action] {
    CheckPeriod(parsed->period);
    parsed->report.since = parsed->period.since;
    parsed->report.until = parsed->period.until;
    action = [parsed] { return PrintReport(parsed->report); };
  });
}

}  // namespace smdr::host
