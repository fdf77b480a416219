// Signed-in browsers: a session per sign-in, found by the digest of its
// cookie's token, ended by logout, after `idle` seconds without a request or
// `lifetime` seconds after the sign-in, whichever comes first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "people/accounts.h"
#include "people/people_store.h"
#include "people/sign_in.h"

namespace smdr::host::people {

struct SessionLimits {
  int64_t idleSeconds = 30 * 60;
  int64_t lifetimeSeconds = 12 * 3600;
};

// A new session for `account` (kFileAdminId: the file's admin); `token` is
// for the cookie and kept nowhere else.
bool StartSession(PeopleStore& store, const Account& account, const std::string& address, int64_t nowS,
                  std::string& token, std::string& error);

enum class SessionState {
  kNone,   // no such session (never was, logged out, or its account is gone)
  kEnded,  // past a limit: removed now
  kValid,
};

// The account of the session of `token`. A request more than a minute after
// the last one noted is noted, so that the idle limit counts from it.
bool FindSession(PeopleStore& store, const FileAdmin& fileAdmin, const std::string& token, const SessionLimits& limits,
                 int64_t nowS, SessionState& state, Account& account, std::string& error);

bool EndSession(PeopleStore& store, const std::string& token, std::string& error);

// Sessions past their limits, as the prune removes them.
bool EndSessionsPast(PeopleStore& store, const SessionLimits& limits, int64_t nowS, int64_t& ended, std::string& error);

}  // namespace smdr::host::people
