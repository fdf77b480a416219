// smdr-host: the reference host of the SMDR driver module.
#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "commands/command.h"
#include "commands/settings_file.h"
#include "session/exit_status.h"

// Shown below the help text as the app's footer. It is a raw string, so its line breaks and
// indents print as they stand, and the statuses listed must match what the commands return.
static const char kExitStatuses[] = R"(Stopping: Ctrl-C or SIGTERM stops the module; every call handed over by then
is stored. A second Ctrl-C or SIGTERM ends at once, with exit status 130
(SIGINT) or 143 (SIGTERM), after committing what a file import had stored.

Exit status:
  0  the run ended cleanly (end of input, or stopped by a signal)
  1  the run failed: calls could not be stored, an output failed, or an import
     read lines and not one call (is --layout the PBX's?)
  2  the command line or a setting is wrong
  3  the driver module could not be loaded, or it has no "Run"
  4  the source could not be opened (file, device, address)
  141  report, calls, rejected: standard output was closed early (as by `| head`)
)";

// SQLite takes sqlite3_config only before it is initialized, so that call has to stay ahead of
// anything that opens a database.
int main(int argc, char** argv) {
  using namespace smdr::host;
  // No command reads SQLite's memory statistics, and keeping them takes a
  // global mutex on every allocation, which an import makes for every row.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  CLI::App app(
      "smdr-host: collects the calls a PBX prints on its SMDR output, through the SMDR driver module, "
      "into a SQLite database (and, if you like, CSV or JSON lines).\n\n"
      "Quick start (import a saved SMDR log, then look at it):\n"
      "  smdr-host --input pbx.log --db calls.db\n"
      "  smdr-host report --db calls.db\n"
      "  smdr-host calls --db calls.db --since 2008-01-01 --csv\n",
      "smdr-host");
  AddSettingsFileOption(app);
  app.footer(kExitStatuses);

  // Every Add function gets this same variable by reference; parsing comes first and the action
  // runs only at the very end, outside the try block.
  CommandAction action;
  AddCollectOptions(app, action);
  AddReportCommand(app, action);
  AddDetectCommand(app, action);
  AddCallsCommand(app, action);
  AddRejectedCommand(app, action);
  AddRateCommand(app, action);
  AddDirectoryCommand(app, action);
  AddServeCommand(app, action);
  AddForwardCommand(app, action);
  AddStatusCommand(app, action);
  AddAlertsCommand(app, action);
  AddLayoutsCommand(app, action);
  AddLayoutCheckCommand(app, action);
  AddBackupCommand(app, action);
  AddUsersCommand(app, action);
  AddAuditCommand(app, action);
  AddPruneCommand(app, action);

  try {
    // CLI11 reports help and version requests as exceptions derived from ParseError, so their
    // handlers must come before the general one, or asking for help would end as a usage error.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // The help that lists the options the error is about: the subcommand's.
    std::string help = "smdr-host";
    // Follows the first chosen subcommand down each level: a bad option after `report` points to
    // `smdr-host report --help`.
    for (std::vector<CLI::App*> chosen = app.get_subcommands(); !chosen.empty(); chosen = chosen.front()->get_subcommands()) {
      help += " " + chosen.front()->get_name();
    }
    fprintf(stderr, "smdr-host: %s (see %s --help)\n", e.what(), help.c_str());
    // Returned in place of app.exit(e), which would give CLI11's own error codes instead of the
    // status listed in the footer.
    return kExitUsage;
  }
  // A command line can parse without any command having set the action, and an empty one must not
  // be called.
  if (!action) {
    fprintf(stderr, "smdr-host: nothing to do (see smdr-host --help)\n");
    return kExitUsage;
  }
  return action();
}
