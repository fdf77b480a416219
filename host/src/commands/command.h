// The subcommands of smdr-host. Each command file registers its options on
// the application and, when it is the one chosen, sets the action main()
// runs once the whole command line has been parsed and checked.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>

namespace smdr::host {

// Runs the chosen command; returns its exit status.
using CommandAction = std::function<int()>;

// The collecting options live on the application itself, so that
// `smdr-host --input pbx.log` needs no subcommand name.
void AddCollectOptions(CLI::App& app, CommandAction& action);
void AddReportCommand(CLI::App& app, CommandAction& action);
void AddDetectCommand(CLI::App& app, CommandAction& action);
void AddCallsCommand(CLI::App& app, CommandAction& action);
void AddRejectedCommand(CLI::App& app, CommandAction& action);
void AddRateCommand(CLI::App& app, CommandAction& action);
void AddDirectoryCommand(CLI::App& app, CommandAction& action);
void AddServeCommand(CLI::App& app, CommandAction& action);
void AddForwardCommand(CLI::App& app, CommandAction& action);
void AddStatusCommand(CLI::App& app, CommandAction& action);
void AddAlertsCommand(CLI::App& app, CommandAction& action);
void AddLayoutsCommand(CLI::App& app, CommandAction& action);
void AddLayoutCheckCommand(CLI::App& app, CommandAction& action);
void AddBackupCommand(CLI::App& app, CommandAction& action);
void AddUsersCommand(CLI::App& app, CommandAction& action);
void AddAuditCommand(CLI::App& app, CommandAction& action);
void AddPruneCommand(CLI::App& app, CommandAction& action);

}  // namespace smdr::host
