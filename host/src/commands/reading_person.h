// `report` and `calls` run for one person (--as-user NAME): the person's
// scope and masking in the filter, as their pages would have them, and a row
// in the access log for what they were given. --config names the settings
// file that says what each role sees of a number.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "forward/central_reader.h"
#include "people/accounts.h"
#include "people/people_settings.h"
#include "people/people_store.h"
#include "query/call_filter.h"

namespace smdr::host {

struct PersonOptions {
  std::string name;        // empty: the machine's own user, every call
  std::string configPath;  // the settings file
  people::PeopleSettings settings;
  bool wanted() const { return !name.empty(); }
};

// --as-user NAME and --config FILE.
void AddPersonOptions(CLI::App& command, PersonOptions& options);
// Reads the settings file; throws CLI::ValidationError.
void FinishPersonOptions(PersonOptions& options);

// The accounts where the calls are read: the local database's or the central
// store's.
class ReadingPerson {
 public:
  // Finds the account and narrows `filter` to its scope; says on standard
  // error why not (no such account, a --site or --department beyond the
  // scope, --number-prefix with digits hidden) and returns false.
  bool Open(const char* command, const std::string& dbPath, const CentralSource& central, const PersonOptions& options,
            CallFilter& filter);
  // A row of the access log: `action` (report, calls, mailed), `what` was asked
  // and how many rows it gave. False (said on standard error) when it could
  // not be written.
  bool Log(const char* command, const char* action, const std::string& what, int64_t rows, const std::string& user = "");
  people::PeopleStore& store() { return store_; }
  const people::Account& account() const { return account_; }

 private:
  people::PeopleStore store_;
  people::Account account_;
};

// Whether the filter's own --site and --department lie inside the scope:
// empty, or why not.
std::string BeyondScope(const CallFilter& filter, const std::string& name);

}  // namespace smdr::host
