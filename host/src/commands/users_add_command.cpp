// `smdr-host users add NAME --role ROLE`: a new account, its password from a
// file or standard input.
#include <cstdio>
#include <memory>

#include "commands/common_options.h"
#include "commands/people_options.h"
#include "commands/users_command.h"
#include "people/accounts.h"
#include "people/password_hash.h"
#include "session/exit_status.h"

namespace smdr::host {

static const char kUsersAddCommand[] = "smdr-host users add";

namespace {
// Filled in two stages: the options write straight into its fields during parsing, then the
// callback sets `account.role` and AddAccount sets `account.passwordHash`.
struct AddRequest {
  PeopleSource source;
  people::Account account;
  // The role as typed. It is kept beside `account.role` because the closing message prints it.
  std::string role;
  std::string passwordFile;
};
}  // namespace

// Puts the separator before every value but the first: "Sales" and "IT" give "Sales, IT", and no
// values give an empty text.
static std::string Listed(const std::vector<std::string>& values) {
  std::string text;
  for (const std::string& value : values) text += (text.empty() ? "" : ", ") + value;
  return text;
}

// Reads and hashes the password before opening the store, so a password that is refused leaves the
// database untouched. Only that refusal counts as a usage error; every later failure is a failed
// run.
static int AddAccount(AddRequest& request) {
  std::string password, error;
  if (!ReadNewPassword(request.passwordFile, password, error)) {
    fprintf(stderr, "%s: %s\n", kUsersAddCommand, error.c_str());
    return kExitUsage;
  }
  request.account.passwordHash = people::HashPassword(password);
  // Zeros of the same length fit the string's present buffer, so they go over the password instead
  // of into a new allocation. Done before the hash is checked, so that the early return is covered
  // too.
  password.assign(password.size(), '\0');
  if (request.account.passwordHash.empty()) {
    fprintf(stderr, "%s: cannot hash the password (out of memory?)\n", kUsersAddCommand);
    return kExitRunFailed;
  }
  // Declared ahead of `store` and therefore destroyed after it, so the connection is still there
  // while the store goes away.
  WritableDatabase local;
  people::PeopleStore store;
  if (!OpenPeopleStore(kUsersAddCommand, request.source, local, store)) return kExitRunFailed;
  // Tells a taken name from a fault: a fault makes the call return false with `error` set, a taken
  // name returns true with `exists` set.
  bool exists = false;
  if (!people::AddAccount(store, request.account, exists, error)) {
    fprintf(stderr, "%s: %s\n", kUsersAddCommand, error.c_str());
    return kExitRunFailed;
  }
  if (exists) {
    fprintf(stderr, "%s: %s has an account %s already (smdr-host users passwd changes its password)\n", kUsersAddCommand,
            request.source.Shown().c_str(), request.account.name.c_str());
    return kExitRunFailed;
  }
  // Each part brings its own leading "; ". A viewer with department Sales and site North prints as
  // "(viewer; departments Sales; sites North)", a manager without scope as "(manager; every
  // call)", an admin as "(admin)".
  std::string scope;
  if (!request.account.departments.empty()) scope += "; departments " + Listed(request.account.departments);
  if (!request.account.sites.empty()) scope += "; sites " + Listed(request.account.sites);
  if (request.account.role != people::Role::kAdmin && scope.empty()) scope = "; every call";
  printf("added the account %s (%s%s) to %s\n", request.account.name.c_str(), request.role.c_str(), scope.c_str(),
         request.source.Shown().c_str());
  return kExitClean;
}

void AddUsersAddCommand(CLI::App& users, CommandAction& action) {
  auto request = std::make_shared<AddRequest>();
  CLI::App* command = users.add_subcommand("add", "a new account with its role, scope and password");
  // A CLI11 check returns an empty text to accept the value, otherwise the message that refuses
  // it.
  auto name = [](const std::string& text) -> std::string {
    if (people::IsAccountName(text)) return "";
    return "takes 1 to 64 letters, digits, '.', '_', '-' and '@', starting with a letter or digit";
  };
  command->add_option("name", request->account.name, "the account's name, as the login form takes it")
      ->required()
      ->check(CLI::Validator(name, "NAME"));
  command->add_option("--role", request->role, "admin, manager or viewer")
      ->required()
      ->check(CLI::IsMember({"admin", "manager", "viewer"}));
  // One value for each flag: without allow_extra_args(false) a list option would also swallow the
  // words after it, so `--department Sales alice` would lose its account name.
  command->add_option("--department", request->account.departments,
                      "a department of the account's scope (the directory's; may be given again)")
      ->allow_extra_args(false)
      ->check(FilterText("a department"));
  command->add_option("--site", request->account.sites, "a site of the account's scope (may be given again)")
      ->allow_extra_args(false)
      ->check(FilterText("a site name"));
  auto mail = [](const std::string& text) -> std::string {
    if (people::IsMailAddress(text)) return "";
    return "takes one mail address, name@domain";
  };
  command->add_option("--mail", request->account.mail, "where report --send-to-managers mails this manager's report")
      ->check(CLI::Validator(mail, "ADDRESS"));
  command->add_option("--password-file", request->passwordFile,
                      "the password, on this file's first line (else the first line of standard input)")
      ->check(ReadableFile());
  AddPeopleSourceOptions(*command, request->source);
  command->footer(kUsersExitStatuses);
  // Runs once the single options have passed their checks, and holds the rules that span several
  // of them. An exception thrown here is reported as a wrong command line.
  command->callback([request, &action] {
    CheckPeopleSource(request->source);
    // Dereferenced without a test because IsMember has let through just the three names listed
    // above; a name added there must be known to RoleNamed as well.
    request->account.role = *people::RoleNamed(request->role);
    if (request->account.role == people::Role::kAdmin &&
        (!request->account.departments.empty() || !request->account.sites.empty())) {
      throw CLI::ValidationError("an admin sees every call: --department and --site go with --role manager or viewer");
    }
    action = [request] { return AddAccount(*request); };
  });
}

}  // namespace smdr::host
