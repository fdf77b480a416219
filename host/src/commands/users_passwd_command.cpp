// `smdr-host users passwd NAME`: a new password for an account, from a file
// or standard input; the account's sessions end.
#include <cstdio>
#include <memory>

#include "commands/common_options.h"
#include "commands/people_options.h"
#include "commands/users_command.h"
#include "people/accounts.h"
#include "people/password_hash.h"
#include "session/exit_status.h"

namespace smdr::host {

static const char kUsersPasswdCommand[] = "smdr-host users passwd";

namespace {
// Shared by the options that fill it and the action that reads it, which runs after
// AddUsersPasswdCommand has returned.
struct PasswdRequest {
  PeopleSource source;
  std::string name;
  std::string passwordFile;
};
}  // namespace

// The same order as for a new account: password, hash, then the store. A password that is refused
// exits as wrong usage before any database is opened, and the old password stays in force.
static int ChangePassword(const PasswdRequest& request) {
  std::string password, error;
  if (!ReadNewPassword(request.passwordFile, password, error)) {
    fprintf(stderr, "%s: %s\n", kUsersPasswdCommand, error.c_str());
    return kExitUsage;
  }
  const std::string hash = people::HashPassword(password);
  // Overwrites the password in place as soon as the hash exists, ahead of the check that may
  // return.
  password.assign(password.size(), '\0');
  // An empty hash is how HashPassword reports failure; it must not reach the store as an account's
  // hash.
  if (hash.empty()) {
    fprintf(stderr, "%s: cannot hash the password (out of memory?)\n", kUsersPasswdCommand);
    return kExitRunFailed;
  }
  // Must outlive `store`, hence declared first: locals are destroyed in reverse order.
  WritableDatabase local;
  people::PeopleStore store;
  if (!OpenPeopleStore(kUsersPasswdCommand, request.source, local, store)) return kExitRunFailed;
  // Stays false when no account has the name. That is not an error to ChangePassword, which then
  // returns true, so both results need a test.
  bool changed = false;
  if (!people::ChangePassword(store, request.name, hash, changed, error)) {
    fprintf(stderr, "%s: %s\n", kUsersPasswdCommand, error.c_str());
    return kExitRunFailed;
  }
  if (!changed) {
    fprintf(stderr, "%s: %s has no account %s\n", kUsersPasswdCommand, request.source.Shown().c_str(), request.name.c_str());
    return kExitRunFailed;
  }
  printf("changed the password of %s in %s; its sessions have ended\n", request.name.c_str(),
         request.source.Shown().c_str());
  return kExitClean;
}

void AddUsersPasswdCommand(CLI::App& users, CommandAction& action) {
  auto request = std::make_shared<PasswdRequest>();
  CLI::App* command = users.add_subcommand("passwd", "a new password for an account (its sessions end)");
  command->add_option("name", request->name, "the account")->required();
  command->add_option("--password-file", request->passwordFile,
                      "the new password, on this file's first line (else the first line of standard input)")
      ->check(ReadableFile());
  AddPeopleSourceOptions(*command, request->source);
  command->footer(kUsersExitStatuses);
  // Only the source is checked here. Whether the account exists is known once the action has
  // opened the store, so an unknown name ends as a failed run and not as a usage error.
  command->callback([request, &action] {
    CheckPeopleSource(request->source);
    action = [request] { return ChangePassword(*request); };
  });
}

}  // namespace smdr::host
