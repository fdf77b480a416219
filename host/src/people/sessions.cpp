/*
 * Keeps sessions as rows found by the token's digest, while the token itself goes back to the
 * caller alone. StartSession adds a row, FindSession turns a token into an account and moves the
 * idle limit on, and EndSession and EndSessionsPast delete rows. These functions take the store's
 * lock themselves, so a caller must not hold it already. In FindSession, false means that the
 * store failed; a missing or ended session is told by the state.
 */
#include "people/sessions.h"

#include <mutex>

#include "people/session_token.h"

namespace smdr::host::people {

// How stale the noted time of the last request may be before it is noted again.
static constexpr int64_t kSeenResolutionS = 60;

bool StartSession(PeopleStore& store, const Account& account, const std::string& address, int64_t nowS,
                  std::string& token, std::string& error) {
  token = NewSessionToken();
  if (token.empty()) {
    error = "cannot make a session token: no random bytes";
    return false;
  }
  const std::lock_guard<std::mutex> hold(store.lock());
  if (store.Exec("INSERT INTO " + store.Table("sessions") +
                     " (token_hash, user_id, created_s, seen_s, address) VALUES (?, ?, ?, ?, ?)",
                 {TokenDigest(token), account.id, nowS, nowS, address}, error)) {
    return true;
  }
  token.clear();
  error = "cannot write the session: " + error;
  return false;
}

bool FindSession(PeopleStore& store, const FileAdmin& fileAdmin, const std::string& token, const SessionLimits& limits,
                 int64_t nowS, SessionState& state, Account& account, std::string& error) {
  state = SessionState::kNone;
  // Text that cannot be a token is answered as no session, without hashing it or asking the store.
  if (!IsSessionToken(token)) return true;
  const std::string digest = TokenDigest(token);
  const std::lock_guard<std::mutex> hold(store.lock());
  // Minus one stands for no row, as 0 is already the id of the file's admin.
  int64_t userId = -1, createdS = 0, seenS = 0;
  {
    auto rows = store.Query("SELECT user_id, created_s, seen_s FROM " + store.Table("sessions") + " WHERE token_hash = ?",
                            {digest});
    if (rows->Next()) {
      userId = rows->Int(0);
      createdS = rows->Int(1);
      seenS = rows->Int(2);
    }
    // The rows are read to their end before the next statement, and a failure is known only then.
    while (rows->Next()) {
    }
    if (rows->failed()) {
      error = "cannot read the sessions: " + store.error();
      return false;
    }
  }
  if (userId < 0) return true;
  // A session lasts through its limit: with 1800 s idle and last seen at 1000, it is valid at 2800
  // and ended at 2801.
  if (nowS - seenS > limits.idleSeconds || nowS - createdS > limits.lifetimeSeconds) {
    state = SessionState::kEnded;
    return store.Exec("DELETE FROM " + store.Table("sessions") + " WHERE token_hash = ?", {digest}, error);
  }
  std::optional<Account> found;
  if (userId == kFileAdminId) {
    // The file's admin has no account row, so its session counts only while serve still has that
    // password.
    if (fileAdmin.present()) found = FileAdminAccount();
  } else if (!FindAccountById(store, userId, found, error)) {
    return false;
  }
  if (!found) return true;
  // Writing at most once a minute spares the store a write per request. A request 59 s after the
  // noted one is not noted, so the idle limit may strike up to 59 s early.
  if (nowS - seenS >= kSeenResolutionS &&
      !store.Exec("UPDATE " + store.Table("sessions") + " SET seen_s = ? WHERE token_hash = ?", {nowS, digest}, error)) {
    return false;
  }
  account = std::move(*found);
  // The caller gets the account without its hash.
  account.passwordHash.clear();
  state = SessionState::kValid;
  return true;
}

bool EndSession(PeopleStore& store, const std::string& token, std::string& error) {
  if (!IsSessionToken(token)) return true;
  const std::lock_guard<std::mutex> hold(store.lock());
  return store.Exec("DELETE FROM " + store.Table("sessions") + " WHERE token_hash = ?", {TokenDigest(token)}, error);
}

bool EndSessionsPast(PeopleStore& store, const SessionLimits& limits, int64_t nowS, int64_t& ended, std::string& error) {
  const std::lock_guard<std::mutex> hold(store.lock());
  const std::string where = " WHERE seen_s < ? OR created_s < ?";
  // The same limits as in FindSession, turned round: seen_s < now - idle is now - seen_s > idle.
  // Count and delete share these values and one hold of the lock.
  const std::vector<SqlValue> values = {nowS - limits.idleSeconds, nowS - limits.lifetimeSeconds};
  {
    auto rows = store.Query("SELECT COUNT(*) FROM " + store.Table("sessions") + where, values);
    ended = rows->Next() ? rows->Int(0) : 0;
    while (rows->Next()) {
    }
    if (rows->failed()) {
      error = "cannot read the sessions: " + store.error();
      return false;
    }
  }
  return store.Exec("DELETE FROM " + store.Table("sessions") + where, values, error);
}

}  // namespace smdr::host::people
