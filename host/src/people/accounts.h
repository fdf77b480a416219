// The accounts of the people who read the calls: a name, a role, the
// departments and sites of their scope, a mail address for their reports,
// and the hash of their password.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "people/people_store.h"
#include "people/role.h"

namespace smdr::host::people {

struct Account {
  int64_t id = 0;
  std::string name;
  Role role = Role::kViewer;
  std::vector<std::string> departments;
  std::vector<std::string> sites;
  std::string mail;  // empty: none
  std::string passwordHash;
  int64_t createdS = 0;
};

// 1 to 64 letters, digits, '.', '_', '-' and '@', starting with a letter or digit.
bool IsAccountName(std::string_view name);
// local@domain without blanks, control characters, quotes, commas or angle
// brackets (it goes into a mail header), at most 254 bytes.
bool IsMailAddress(std::string_view address);

// Whether the store holds any account at all.
bool AnyAccount(PeopleStore& store, bool& any, std::string& error);
// The account of `name`, none when there is no such account.
bool FindAccount(PeopleStore& store, std::string_view name, std::optional<Account>& account, std::string& error);
bool FindAccountById(PeopleStore& store, int64_t id, std::optional<Account>& account, std::string& error);
// Every account, by name.
bool ListAccounts(PeopleStore& store, std::vector<Account>& accounts, std::string& error);
// A new account; `exists` is set (and nothing written) when the name is taken.
bool AddAccount(PeopleStore& store, const Account& account, bool& exists, std::string& error);
// The account, its scope and its sessions; its rows in the access log stay.
bool RemoveAccount(PeopleStore& store, std::string_view name, bool& removed, std::string& error);
// A new password hash; every session of the account ends.
bool ChangePassword(PeopleStore& store, std::string_view name, const std::string& hash, bool& changed,
                    std::string& error);

}  // namespace smdr::host::people
