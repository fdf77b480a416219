/*
 * Checks account names and mail addresses, and reads and writes the accounts with their scopes.
 * Reads go through ReadAccounts, which loads the users rows and then has ReadScopes fill in
 * departments and sites. Writes run in a transaction: AddAccount opens its own, while
 * RemoveAccount and ChangePassword pass their statements to ChangeAccount. The bool returned tells
 * only whether the database worked; a missing or taken name is a success reported through the
 * separate out parameter.
 */
#include "people/accounts.h"

#include <functional>

namespace smdr::host::people {

bool IsAccountName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // The first character must be a letter or digit, so "a.b" passes and ".a" does not. The ranges
    // are plain ASCII and do not depend on the locale.
    if (!alnum && (i == 0 || (c != '.' && c != '_' && c != '-' && c != '@'))) return false;
  }
  return true;
}

bool IsMailAddress(std::string_view address) {
  if (address.size() < 3 || address.size() > 254) return false;
  const size_t at = address.find('@');
  // Exactly one '@', with something on both sides; "a@b" is the shortest address that passes.
  if (at == std::string_view::npos || at == 0 || at + 1 == address.size() || address.find('@', at + 1) != std::string_view::npos) {
    return false;
  }
  for (const char c : address) {
    // Without the cast, bytes above 0x7F could be negative where char is signed and would be
    // refused as control characters. Line breaks fall under 0x20, so an address cannot start a new
    // header line.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F || c == '"' || c == ',' || c == '<' || c == '>' || c == ';' || c == '\\') {
      return false;
    }
  }
  return true;
}

// ReadAccounts reads these columns by number, 0 to 5, so the order here and there must change
// together. Callers append their WHERE or ORDER BY and use the alias u.
static std::string Columns(const PeopleStore& store) {
  return "SELECT u.id, u.name, u.role, u.mail, u.password_hash, u.created_s FROM " + store.Table("users") + " u";
}

// The departments and sites of each account read, by their ids.
static bool ReadScopes(PeopleStore& store, std::vector<Account>& accounts, std::string& error) {
  // One query for each account, so listing 50 accounts runs 50 of them after the first.
  for (Account& account : accounts) {
    auto rows = store.Query("SELECT kind, value FROM " + store.Table("user_scopes") +
                                " WHERE user_id = ? ORDER BY kind, value",
                            {account.id});
    while (rows->Next()) {
      (rows->Text(0) == "department" ? account.departments : account.sites).emplace_back(rows->Text(1));
    }
    if (rows->failed()) {
      error = "cannot read the accounts: " + store.error();
      return false;
    }
  }
  return true;
}

static bool ReadAccounts(PeopleStore& store, const std::string& sql, const std::vector<SqlValue>& values,
                         std::vector<Account>& accounts, std::string& error) {
  // The list is emptied first and may be partly filled when false is returned. The users query
  // lives in its own block so that it is finished before ReadScopes starts others.
  accounts.clear();
  {
    auto rows = store.Query(sql, values);
    while (rows->Next()) {
      Account account;
      account.id = rows->Int(0);
      account.name = rows->Text(1);
      // A role name that RoleNamed does not know reads as viewer, so one odd row does not make the
      // whole list unreadable.
      account.role = RoleNamed(rows->Text(2)).value_or(Role::kViewer);
      account.mail = rows->Text(3);
      account.passwordHash = rows->Text(4);
      account.createdS = rows->Int(5);
      accounts.push_back(std::move(account));
    }
    if (rows->failed()) {
      error = "cannot read the accounts: " + store.error();
      return false;
    }
  }
  return ReadScopes(store, accounts, error);
}

// No row is a success with `account` empty. When the read fails, `account` keeps what it held
// before.
static bool ReadOne(PeopleStore& store, const std::string& sql, const SqlValue& key, std::optional<Account>& account,
                    std::string& error) {
  std::vector<Account> found;
  if (!ReadAccounts(store, sql, {key}, found, error)) return false;
  account.reset();
  if (!found.empty()) account = std::move(found.front());
  return true;
}

bool AnyAccount(PeopleStore& store, bool& any, std::string& error) {
  auto rows = store.Query("SELECT COUNT(*) FROM " + store.Table("users"));
  any = rows->Next() && rows->Int(0) > 0;
  if (!rows->failed()) return true;
  error = "cannot read the accounts: " + store.error();
  return false;
}

bool FindAccount(PeopleStore& store, std::string_view name, std::optional<Account>& account, std::string& error) {
  return ReadOne(store, Columns(store) + " WHERE u.name = ?", std::string(name), account, error);
}

bool FindAccountById(PeopleStore& store, int64_t id, std::optional<Account>& account, std::string& error) {
  return ReadOne(store, Columns(store) + " WHERE u.id = ?", id, account, error);
}

bool ListAccounts(PeopleStore& store, std::vector<Account>& accounts, std::string& error) {
  return ReadAccounts(store, Columns(store) + " ORDER BY u.name", {}, accounts, error);
}

// Puts `what` before the cause already in `error` and rolls back. It returns false so that callers
// can return its result directly.
static bool Failed(PeopleStore& store, const std::string& what, std::string& error) {
  error = what + ": " + error;
  store.Rollback();
  return false;
}

// The id and createdS of `account` are not used: the database gives the id and NowSeconds() the
// time.
bool AddAccount(PeopleStore& store, const Account& account, bool& exists, std::string& error) {
  exists = false;
  // The transaction opens before the name is looked up, so the check and the insert belong
  // together.
  if (!store.Begin(error)) return Failed(store, "cannot start writing the account", error);
  std::optional<Account> same;
  if (!FindAccount(store, account.name, same, error)) return Failed(store, "cannot read the accounts", error);
  if (same) {
    exists = true;
    store.Rollback();
    return true;
  }
  int64_t id = 0;
  {
    auto rows = store.Query("INSERT INTO " + store.Table("users") +
                                " (name, role, mail, password_hash, created_s) VALUES (?, ?, ?, ?, ?) RETURNING id",
                            {account.name, std::string(RoleName(account.role)), account.mail, account.passwordHash,
                             NowSeconds()});
    // The id from RETURNING is needed for the scope rows below. It starts at 0, so a missing row
    // is caught as a failure even when the query reports none.
    if (rows->Next()) id = rows->Int(0);
    while (rows->Next()) {
    }
    if (rows->failed() || id == 0) {
      // Query takes no error parameter, so the cause is fetched from the store before Failed rolls
      // back.
      error = store.error();
      return Failed(store, "cannot write the account", error);
    }
  }
  // The pairs hold references, so neither list is copied. ReadScopes files a kind other than
  // "department" under sites, so a third kind would need a change there too.
  for (const auto& [kind, values] : {std::pair<const char*, const std::vector<std::string>&>{"department", account.departments},
                                     {"site", account.sites}}) {
    for (const std::string& value : values) {
      // A value that clashes with a row already there, such as a department listed twice, is
      // skipped and does not undo the account.
      if (!store.Exec("INSERT INTO " + store.Table("user_scopes") + " (user_id, kind, value) VALUES (?, ?, ?)"
                      " ON CONFLICT DO NOTHING",
                      {id, std::string(kind), value}, error)) {
        return Failed(store, "cannot write the account's scope", error);
      }
    }
  }
  if (!store.Commit(error)) return Failed(store, "cannot write the account", error);
  return true;
}

// The rows of the account `id` in `table` (its scope, its sessions) go.
static bool DeleteRowsOf(PeopleStore& store, const char* table, int64_t id, std::string& error) {
  // `table` becomes part of the SQL text, so pass only names fixed in the code, of tables with a
  // user_id column.
  return store.Exec("DELETE FROM " + store.Table(table) + " WHERE user_id = ?", {id}, error);
}

// In one transaction: the account of `name` found, and `change` made to it.
static bool ChangeAccount(PeopleStore& store, std::string_view name, const char* what,
                          const std::function<bool(int64_t id, std::string& error)>& change, bool& done,
                          std::string& error) {
  // `done` turns true only after the commit. An unknown name leaves it false and the call still
  // returns true.
  done = false;
  if (!store.Begin(error)) return Failed(store, std::string("cannot ") + what, error);
  std::optional<Account> account;
  if (!FindAccount(store, name, account, error)) return Failed(store, "cannot read the accounts", error);
  if (!account) {
    store.Rollback();
    return true;
  }
  // A failing `change` skips the commit, and Failed undoes whatever it had already written.
  if (!change(account->id, error) || !store.Commit(error)) return Failed(store, std::string("cannot ") + what, error);
  done = true;
  return true;
}

bool RemoveAccount(PeopleStore& store, std::string_view name, bool& removed, std::string& error) {
  return ChangeAccount(store, name, "remove the account", [&store](int64_t id, std::string& failure) {
    // The rows that point at the account go before the account itself, and the first failure stops
    // the chain.
    return DeleteRowsOf(store, "user_scopes", id, failure) && DeleteRowsOf(store, "sessions", id, failure) &&
           store.Exec("DELETE FROM " + store.Table("users") + " WHERE id = ?", {id}, failure);
  }, removed, error);
}

bool ChangePassword(PeopleStore& store, std::string_view name, const std::string& hash, bool& changed,
                    std::string& error) {
  return ChangeAccount(store, name, "change the password", [&store, &hash](int64_t id, std::string& failure) {
    // The new hash and the end of the sessions are committed together, so no session outlives a
    // changed password.
    return store.Exec("UPDATE " + store.Table("users") + " SET password_hash = ? WHERE id = ?", {hash, id}, failure) &&
           DeleteRowsOf(store, "sessions", id, failure);
  }, changed, error);
}

}  // namespace smdr::host::people
