// Checking a name and password, for the login form and for HTTP Basic
// alike: against the accounts, or the one admin of serve's --password-file;
// refused unchecked while the failures of that account or of that address
// ask for a wait (people/throttle.h). The password's hash is checked without
// holding the store's lock, so other requests go on meanwhile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "people/accounts.h"
#include "people/people_store.h"

namespace smdr::host::people {

// The admin of serve's --password-file: the file's password, read at start
// and kept in memory only, as serve always kept it (compared in constant
// time). Its account name is "admin" (an account of that name in the
// database wins over it).
struct FileAdmin {
  std::string password;  // empty: no --password-file
  bool present() const { return !password.empty(); }
};
inline constexpr char kFileAdminName[] = "admin";
// Id of the file's admin in sessions: no account has it.
inline constexpr int64_t kFileAdminId = 0;

// The file's admin as an account (without its hash).
Account FileAdminAccount();

enum class SignInResult { kSignedIn, kWrong, kTooSoon };

struct SignInOutcome {
  SignInResult result = SignInResult::kWrong;
  int64_t retryAfterS = 0;  // kTooSoon: whole seconds to wait (rounded up)
  Account account;          // kSignedIn: who (the file's admin: id kFileAdminId)
};

struct SignInRequest {
  std::string_view name;
  std::string_view password;
  std::string_view address;
  // HTTP Basic: a name that is no account is taken for the file's admin,
  // as serve took any name with its one password before there were accounts.
  bool anyNameIsFileAdmin = false;
};

// `nowMs`: milliseconds since 1970. False with `error` set when the store
// could not be read or written.
bool SignIn(PeopleStore& store, const FileAdmin& fileAdmin, const SignInRequest& request, int64_t nowMs,
            SignInOutcome& outcome, std::string& error);

}  // namespace smdr::host::people
