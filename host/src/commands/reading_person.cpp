/*
 * Makes a command read as one account: Open looks the account up in the store that goes with the
 * calls and writes its scope into the caller's filter, and Log later records what was given. Open
 * must succeed before Log or account() is used, and FinishPersonOptions must run before Open,
 * because the scope is built from the settings it reads.
 */
#include "commands/reading_person.h"

#include <cstdio>

#include "commands/common_options.h"
#include "people/access_log.h"

namespace smdr::host {


void AddPersonOptions(CLI::App& command, PersonOptions& options) {
  command.add_option("--as-user", options.name,
                     "what this account sees: its scope, its role's masked digits; logged in the access log");
  command.add_option("--config", options.configPath, "the settings file whose mask_digits masks the numbers of --as-user")
      ->check(ReadableFile());
}

void FinishPersonOptions(PersonOptions& options) {
  if (options.configPath.empty()) return;
  std::string error;
  if (!people::ReadPeopleSettings(options.configPath, options.settings, error)) throw CLI::ValidationError(error);
}

// Filters left empty pass, since the scope itself already narrows them. The first conflict found
// is the one reported, in the order site, department, number prefix.
std::string BeyondScope(const CallFilter& filter, const std::string& name) {
  const Scope& scope = filter.scope;
  if (!filter.site.empty() && !scope.AllowsSite(filter.site)) return "the scope of " + name + " has no site " + filter.site;
  if (!filter.department.empty() && !scope.AllowsDepartment(filter.department)) {
    return "the scope of " + name + " has no department " + filter.department;
  }
  // Matching on a prefix would tell digits that the mask hides, so one masked digit is enough to
  // refuse it.
  if (!filter.numberPrefix.empty() && scope.maskDigits > 0) {
    return name + " sees numbers with digits hidden: --number-prefix is not for that role";
  }
  return "";
}

bool ReadingPerson::Open(const char* command, const std::string& dbPath, const CentralSource& central,
                         const PersonOptions& options, CallFilter& filter) {
  std::string error;
  const bool opened = central.conninfo.empty() ? store_.OpenLocal(dbPath, kBusyTimeoutMs, error)
                                               : store_.OpenCentral(central, false, error);
  if (!opened) {
    fprintf(stderr, "%s: --as-user needs the accounts, and the access log written: %s\n", command, error.c_str());
    return false;
  }
  std::optional<people::Account> account;
  if (!people::FindAccount(store_, options.name, account, error)) {
    fprintf(stderr, "%s: %s\n", command, error.c_str());
    return false;
  }
  if (!account) {
    fprintf(stderr, "%s: --as-user %s: there is no such account\n", command, options.name.c_str());
    return false;
  }
  account_ = std::move(*account);
  // Must come before BeyondScope, which reads the scope from the filter. On a refusal the filter
  // keeps this scope, but the caller gets false.
  filter.scope = people::ScopeOf(account_, options.settings);
  if (std::string beyond = BeyondScope(filter, account_.name); !beyond.empty()) {
    fprintf(stderr, "%s: %s\n", command, beyond.c_str());
    return false;
  }
  return true;
}

// An empty `user` logs the account that Open found; a name given there replaces it in the row.
bool ReadingPerson::Log(const char* command, const char* action, const std::string& what, int64_t rows,
                        const std::string& user) {
  people::AccessEntry entry{people::NowSeconds(), user.empty() ? account_.name : user, "local", action, what, rows};
  std::string error;
  if (people::AppendAccess(store_, entry, error)) return true;
  fprintf(stderr, "%s: %s\n", command, error.c_str());
  return false;
}

}  // namespace smdr::host
