// `smdr-host users`: the parent of the account commands.
#include "commands/users_command.h"

namespace smdr::host {

// Each subcommand receives the same `action`, and the callback of the one that was typed fills it;
// the parent sets none itself.
void AddUsersCommand(CLI::App& app, CommandAction& action) {
  CLI::App* users = app.add_subcommand(
      "users", "the accounts of the people who read the calls: add, list, remove, passwd (in the database, or the "
               "central store with --pg)");
  // Exactly one subcommand: `smdr-host users` alone is a command line error, not a run that does
  // nothing.
  users->require_subcommand(1);
  AddUsersAddCommand(*users, action);
  AddUsersListCommand(*users, action);
  AddUsersRemoveCommand(*users, action);
  AddUsersPasswdCommand(*users, action);
  users->footer(
      "Roles: admin sees every call and whole numbers; manager and viewer see the calls of their scope\n"
      "(--department and --site of users add; none: every call), with the last digits of each dialled number\n"
      "hidden as the settings file's mask_digits says for their role. Once an account exists, every page of\n"
      "smdr-host serve needs a login. Passwords are kept only as Argon2id hashes.");
}

}  // namespace smdr::host
