// `smdr-host users add|list|remove|passwd`: the accounts of the people who
// read the calls, each subcommand in a file of its own.
#pragma once

#include "commands/command.h"

namespace smdr::host {

void AddUsersAddCommand(CLI::App& users, CommandAction& action);
void AddUsersListCommand(CLI::App& users, CommandAction& action);
void AddUsersRemoveCommand(CLI::App& users, CommandAction& action);
void AddUsersPasswdCommand(CLI::App& users, CommandAction& action);

// "the accounts" exit statuses, for the footers.
inline constexpr char kUsersExitStatuses[] =
    "Exit status: 0 done; 1 the database or the central store could not be opened or written, or there is no\n"
    "such account (add: it exists already); 2 wrong command line (also a password file that cannot be read,\n"
    "or a password shorter than 8 characters).";

}  // namespace smdr::host
