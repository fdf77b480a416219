/*
 * Decides a sign-in in two holds of the store's lock with the password check between them. The
 * first finds the account, asks the address and account counters for a wait, and counts the
 * attempt as failed; the second removes those counters when the password was right. A refusal is
 * an outcome with true returned, while false means the store failed. The caller must not hold the
 * lock.
 */
#include "people/sign_in.h"

#include <algorithm>
#include <mutex>

#include "people/password_hash.h"
#include "people/session_token.h"
#include "people/throttle.h"

namespace smdr::host::people {

// Failure counters older than this mean nothing any more and are dropped.
static constexpr int64_t kForgetFailuresAfterMs = 86400 * 1000;

namespace {

// One row of login_failures: `kind` is "address" or "user", and `key` is the address or the
// account's name.
struct Counter {
  const char* kind;
  std::string key;
};

// Raises `wait` to this counter's remaining time and never lowers it, so after all counters it
// holds the longest. A counter without a row leaves it alone.
bool TimeLeft(PeopleStore& store, const Counter& counter, int64_t nowMs, int64_t& wait, std::string& error) {
  auto rows = store.Query("SELECT failures, last_ms FROM " + store.Table("login_failures") +
                              " WHERE kind = ? AND key = ?",
                          {std::string(counter.kind), counter.key});
  if (rows->Next()) wait = std::max(wait, MillisecondsToWait(rows->Int(0), rows->Int(1), nowMs));
  while (rows->Next()) {
  }
  if (!rows->failed()) return true;
  error = "cannot read the failed sign-ins: " + store.error();
  return false;
}

// The first failure inserts a row with 1; later ones add to it and move its time. One statement
// does both, so no separate read is needed.
bool CountFailure(PeopleStore& store, const Counter& counter, int64_t nowMs, std::string& error) {
  return store.Exec("INSERT INTO " + store.Table("login_failures") + " AS f (kind, key, failures, last_ms)"
                    " VALUES (?, ?, 1, ?) ON CONFLICT (kind, key) DO UPDATE SET failures = f.failures + 1,"
                    " last_ms = excluded.last_ms",
                    {std::string(counter.kind), counter.key, nowMs}, error);
}

bool Forget(PeopleStore& store, const Counter& counter, std::string& error) {
  return store.Exec("DELETE FROM " + store.Table("login_failures") + " WHERE kind = ? AND key = ?",
                    {std::string(counter.kind), counter.key}, error);
}

}  // namespace

Account FileAdminAccount() {
  Account admin;
  admin.id = kFileAdminId;
  admin.name = kFileAdminName;
  admin.role = Role::kAdmin;
  return admin;
}

bool SignIn(PeopleStore& store, const FileAdmin& fileAdmin, const SignInRequest& request, int64_t nowMs,
            SignInOutcome& outcome, std::string& error) {
  outcome = SignInOutcome();
  std::optional<Account> account;
  std::vector<Counter> counters = {{"address", std::string(request.address)}};
  {
    // Held from the lookup to the counting, so that of two attempts through this store the second
    // sees the first one's count.
    const std::lock_guard<std::mutex> hold(store.lock());
    if (!FindAccount(store, request.name, account, error)) return false;
    // An account found in the store comes first; the file's admin is tried only when there is
    // none.
    const bool asFileAdmin = !account && fileAdmin.present() &&
                            (request.name == kFileAdminName || request.anyNameIsFileAdmin);
    if (asFileAdmin) {
      account = FileAdminAccount();
    }
    // Only names that are accounts get a counter: made-up ones would fill the table.
    if (account) counters.push_back({"user", account->name});
    int64_t wait = 0;
    for (const Counter& counter : counters) {
      if (!TimeLeft(store, counter, nowMs, wait, error)) return false;
    }
    if (wait > 0) {
      outcome.result = SignInResult::kTooSoon;
      // Rounded up so that nobody is told to return too early. Three failures ask for 2 s: 500 ms
      // after the last, 1500 ms remain, and (1500 + 999) / 1000 gives 2.
      outcome.retryAfterS = (wait + 999) / 1000;
      return true;
    }
    // Counted as failed before the check, so that attempts made at once
    // cannot all pass the wait: a right password takes it back.
    for (const Counter& counter : counters) {
      if (!CountFailure(store, counter, nowMs, error)) return false;
    }
    // Clearing old counters is a side job: its failure does not stop the sign-in, so the error is
    // dropped.
    store.Exec("DELETE FROM " + store.Table("login_failures") + " WHERE last_ms < ?", {nowMs - kForgetFailuresAfterMs},
               error);
    error.clear();
  }
  // The expensive part, outside the lock; a missing account costs the same.
  const bool matches = account && account->id == kFileAdminId
                           ? SameSecret(request.password, fileAdmin.password)
                           : PasswordMatches(request.password, account ? account->passwordHash : HashOfNoAccount());
  // Without an account the hash check was made only for its cost, so its result cannot sign anyone
  // in.
  if (!matches || !account) {
    outcome.result = SignInResult::kWrong;
    return true;
  }
  const std::lock_guard<std::mutex> hold(store.lock());
  // Deletes the rows whole, earlier failures included: after a right password the next wrong one
  // counts as the first.
  for (const Counter& counter : counters) {
    if (!Forget(store, counter, error)) return false;
  }
  outcome.result = SignInResult::kSignedIn;
  outcome.account = std::move(*account);
  outcome.account.passwordHash.clear();
  return true;
}

}  // namespace smdr::host::people
