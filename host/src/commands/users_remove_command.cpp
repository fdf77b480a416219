// `smdr-host users remove NAME`: the account and its sessions go; what the
// access log holds of it stays.
#include <cstdio>
#include <memory>

#include "commands/people_options.h"
#include "commands/users_command.h"
#include "people/accounts.h"
#include "session/exit_status.h"

namespace smdr::host {

static const char kUsersRemoveCommand[] = "smdr-host users remove";

namespace {
struct RemoveRequest {
  PeopleSource source;
  std::string name;
};
}  // namespace

// Asks for no confirmation: once the store is open, the removal is the next step.
static int RemoveAccount(const RemoveRequest& request) {
  WritableDatabase local;
  people::PeopleStore store;
  if (!OpenPeopleStore(kUsersRemoveCommand, request.source, local, store)) return kExitRunFailed;
  // Separates "no such account" from a fault: the call returns true in both the removed and the
  // unknown case, and this flag tells them apart. Removing the same name twice therefore fails the
  // second time.
  bool removed = false;
  std::string error;
  if (!people::RemoveAccount(store, request.name, removed, error)) {
    fprintf(stderr, "%s: %s\n", kUsersRemoveCommand, error.c_str());
    return kExitRunFailed;
  }
  if (!removed) {
    fprintf(stderr, "%s: %s has no account %s\n", kUsersRemoveCommand, request.source.Shown().c_str(), request.name.c_str());
    return kExitRunFailed;
  }
  printf("removed the account %s from %s; its sessions have ended\n", request.name.c_str(),
         request.source.Shown().c_str());
  return kExitClean;
}

// The request lives in a shared pointer because the options keep references into it and the stored
// action uses it after this function has returned.
void AddUsersRemoveCommand(CLI::App& users, CommandAction& action) {
  auto request = std::make_shared<RemoveRequest>();
  CLI::App* command = users.add_subcommand("remove", "an account and its sessions (the access log keeps its rows)");
  command->add_option("name", request->name, "the account")->required();
  AddPeopleSourceOptions(*command, request->source);
  command->footer(kUsersExitStatuses);
  // Checks the source options, then leaves the work to the caller through `action`, which has to
  // outlive the parse.
  command->callback([request, &action] {
    CheckPeopleSource(request->source);
    action = [request] { return RemoveAccount(*request); };
  });
}

}  // namespace smdr::host
