// `smdr-host users list`: every account with its role, scope and mail.
#include <cstdio>
#include <memory>

#include "commands/people_options.h"
#include "commands/users_command.h"
#include "people/accounts.h"
#include "query/record_text.h"
#include "query/text_table.h"
#include "session/exit_status.h"

namespace smdr::host {

static const char kUsersListCommand[] = "smdr-host users list";

// Joins the values with ", ", each passed through ShownText first. `none` stands in for an empty
// list, so that a table cell says what the lack of a restriction means.
static std::string Listed(const std::vector<std::string>& values, const char* none) {
  std::string text;
  for (const std::string& value : values) text += (text.empty() ? "" : ", ") + ShownText(value);
  return text.empty() ? none : text;
}

// Prints only after the whole list has been read and rendered, so a failed read leaves no partial
// table. A store without accounts is no failure and exits clean.
static int ListAccounts(const PeopleSource& source) {
  WritableDatabase local;
  people::PeopleStore store;
  if (!OpenPeopleStore(kUsersListCommand, source, local, store)) return kExitRunFailed;
  std::vector<people::Account> accounts;
  std::string error;
  if (!people::ListAccounts(store, accounts, error)) {
    fprintf(stderr, "%s: %s\n", kUsersListCommand, error.c_str());
    return kExitRunFailed;
  }
  TextTable table({{"Name"}, {"Role"}, {"Departments"}, {"Sites"}, {"Mail"}});
  for (const people::Account& account : accounts) {
    // An empty scope reads "all" for an admin, whom no scope can limit, and "any" for a manager or
    // viewer, who could have one.
    const bool all = account.role == people::Role::kAdmin;
    table.AddRow({ShownText(account.name), people::RoleName(account.role), Listed(account.departments, all ? "all" : "any"),
                  Listed(account.sites, all ? "all" : "any"), ShownText(account.mail)});
  }
  fputs(table.Render().c_str(), stdout);
  return kExitClean;
}

void AddUsersListCommand(CLI::App& users, CommandAction& action) {
  auto source = std::make_shared<PeopleSource>();
  CLI::App* command = users.add_subcommand("list", "every account, with its role, scope and mail address");
  AddPeopleSourceOptions(*command, *source);
  command->footer(kUsersExitStatuses);
  // The source options are checked together while the command line is still being handled; the
  // store is opened only when the action runs.
  command->callback([source, &action] {
    CheckPeopleSource(*source);
    action = [source] { return ListAccounts(*source); };
  });
}

}  // namespace smdr::host
