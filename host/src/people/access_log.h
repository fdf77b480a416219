// Who looked at what: every sign-in, failed sign-in, logout, page of calls,
// export and report run for a person, with the time, the address, what was
// asked and how many rows it gave. Append-only: rows are added here and
// removed only by the prune of its own retention (the database refuses an
// UPDATE of them).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "people/people_store.h"

namespace smdr::host::people {

struct AccessEntry {
  int64_t atS = 0;
  std::string user;     // the account, or the name tried at a failed sign-in
  std::string address;  // the peer's address; "local" for a command
  std::string action;   // login, login-failed, login-refused, logout, page, export, report, calls, mailed
  std::string what;     // the page and its query, or the command's words
  std::optional<int64_t> rows;
};

bool AppendAccess(PeopleStore& store, const AccessEntry& entry, std::string& error);

struct AccessFilter {
  std::optional<int64_t> sinceS;  // at_s >= it
  std::optional<int64_t> untilS;  // at_s <= it
  std::string user;               // empty: everyone
};

// Oldest first; `each` returns false to stop.
bool ForEachAccess(PeopleStore& store, const AccessFilter& filter, const std::function<bool(const AccessEntry&)>& each,
                   std::string& error);

// The rows before `beforeS`: counted, and removed unless `dryRun`.
bool PruneAccess(PeopleStore& store, int64_t beforeS, bool dryRun, int64_t& count, std::string& error);

}  // namespace smdr::host::people
