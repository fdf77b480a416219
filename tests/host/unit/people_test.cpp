// The people layer on a real SQLite database of the current schema: the
// wait after failed sign-ins, sessions and their limits, the tokens, the
// password hashes, and the access log that takes no UPDATE.
#include <gtest/gtest.h>

#include <string>

#include "call_db_fixture.h"
#include "people/access_log.h"
#include "people/accounts.h"
#include "people/password_hash.h"
#include "people/session_token.h"
#include "people/sessions.h"
#include "people/sign_in.h"
#include "people/throttle.h"
#include "store/statement.h"

namespace smdr::host::people {
namespace {

// From the second failure the delay doubles, 1, 2, 4, 8, 16 seconds, and the seventh gets 30 where
// doubling would give 32. The row of 1000000 failures shows that a huge count stays at the limit
// too, so the doubling must not be carried out blindly for every count.
TEST(Throttle, TheWaitGrowsFromNothingToThirtySeconds) {
  const struct {
    int64_t failures;
    int64_t delay;
  } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 4}, {5, 8}, {6, 16}, {7, 30}, {8, 30}, {1000000, 30}};
  for (const auto& c : cases) EXPECT_EQ(DelayAfterFailures(c.failures), c.delay) << c.failures << " failures";
}

// Failures turn into seconds, but the times and the wait are milliseconds. After the fourth
// failure the delay is 4000 ms; with 2000 ms gone, 2000 are left. In the last row the clock reads
// 10 while the last failure is noted at 1000000: plain arithmetic would ask for 1029990 ms, and
// the limit brings that down to 30000.
TEST(Throttle, TheWaitCountsFromTheLastFailureAndNeverPastTheLongestDelay) {
  const struct {
    int64_t failures, lastMs, nowMs, waitMs;
  } cases[] = {
      {1, 100000, 100000, 0},       // the first failure asks for no wait
      {2, 100000, 100000, 1000},    // the second for a second
      {2, 100000, 100999, 1},
      {2, 100000, 101000, 0},       // ... which has passed
      {4, 100000, 102000, 2000},    // 4 s after the fourth, 2 s of it passed
      {9, 100000, 100000, 30000},   // never more than 30 s
      {9, 100000, 130000, 0},
      {9, 1000000, 10, 30000},      // a clock set back waits no longer than the longest delay
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MillisecondsToWait(c.failures, c.lastMs, c.nowMs), c.waitMs)
        << c.failures << " failures, the last at " << c.lastMs << ", now " << c.nowMs;
  }
}

// The digest and the form token are worked out from the token alone, so the same token gives the
// same two values at each call and nothing more has to be kept to check them. The two must differ
// from each other, so that one cannot be used in place of the other.
TEST(SessionToken, ShapeDigestAndFormTokenAreFixedPerToken) {
  const std::string a = NewSessionToken(), b = NewSessionToken();
  EXPECT_NE(a, b);
  EXPECT_TRUE(IsSessionToken(a));
  EXPECT_EQ(a.size(), 43u);
  EXPECT_EQ(TokenDigest(a), TokenDigest(a));
  EXPECT_NE(TokenDigest(a), TokenDigest(b));
  EXPECT_EQ(TokenDigest(a).size(), 64u);
  EXPECT_NE(TokenDigest(a), FormTokenOf(a));
  EXPECT_EQ(FormTokenOf(a), FormTokenOf(a));
  EXPECT_NE(FormTokenOf(a), FormTokenOf(b));
  for (const char* bad : {"", "short", "a b", "' OR 1=1 --"}) EXPECT_FALSE(IsSessionToken(bad)) << bad;
  // The length has to be exact: 42 characters are refused here and 44 on the next line, though the
  // other characters come from a valid token.
  EXPECT_FALSE(IsSessionToken(a.substr(1)));
  EXPECT_FALSE(IsSessionToken(a + "x"));
}

// The Argon2 text carries its salt and its cost settings, so PasswordMatches needs nothing but the
// password and that text. The password is compared as it stands: one letter fewer or a space at
// the end is already another password.
TEST(PasswordHash, Argon2idMatchesOnlyItsPassword) {
  const std::string hash = HashPassword("correct horse");
  ASSERT_TRUE(hash.starts_with("$argon2id$")) << hash;
  EXPECT_EQ(hash.find("correct horse"), std::string::npos);
  EXPECT_TRUE(PasswordMatches("correct horse", hash));
  EXPECT_FALSE(PasswordMatches("correct hors", hash));
  EXPECT_FALSE(PasswordMatches("correct horse ", hash));
  EXPECT_FALSE(PasswordMatches("", hash));
  // Text that cannot be read as a hash counts as no match, not as an error the caller would have
  // to handle.
  EXPECT_FALSE(PasswordMatches("correct horse", "not a hash"));
  EXPECT_FALSE(PasswordMatches("anything", HashOfNoAccount()));
  EXPECT_NE(HashPassword("correct horse"), hash);  // a salt of its own each time
}

// Puts a PeopleStore on the database that CallDbTest provides. The tests go through the people
// functions and can also query db_ directly, to see which rows those functions left behind.
class PeopleDbTest : public CallDbTest {
 protected:
  // The base SetUp has to come first, because UseLocal is handed the db_ that belongs to it.
  void SetUp() override {
    CallDbTest::SetUp();
    store_people_.UseLocal(db_);
  }
  // The name must be new to the database, as an existing one fails the last check. A failed ASSERT
  // leaves only this helper, not the test that called it, so the test then goes on without the
  // account.
  void Add(const char* name, Role role, const char* password) {
    Account account;
    account.name = name;
    account.role = role;
    account.passwordHash = HashPassword(password);
    // Starts as true so that AddAccount has to clear it; left untouched, it would fail the check
    // below.
    bool exists = true;
    std::string error;
    ASSERT_TRUE(AddAccount(store_people_, account, exists, error)) << error;
    ASSERT_FALSE(exists);
  }
  // One attempt from the login form's side, with the time given by the caller so that no test has
  // to sleep. SignIn returns true even when the attempt is refused; the refusal is in
  // outcome.result, and false means that the check itself could not be made.
  SignInOutcome Try(const char* name, const char* password, const char* address, int64_t nowMs,
                    const FileAdmin& fileAdmin = {}) {
    SignInOutcome outcome;
    std::string error;
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this method
    // returns an outcome.
    EXPECT_TRUE(SignIn(store_people_, fileAdmin, {name, password, address, false}, nowMs, outcome, error)) << error;
    return outcome;
  }
  PeopleStore store_people_;
};

// The steps share one database and their order matters. The second failure, at 1000100, asks for 1
// s, so at 1000200 there are 900 ms left, reported as 1 s. The third, at 1001100, asks for 2 s: at
// 1002000 there are 1100 ms left, reported as 2. The fourth, at 1003100, asks for 4 s, and 1007100
// is the first moment a password is checked again. Attempts answered kTooSoon do not count as
// failures, or the two at 1000200 would have lengthened the wait.
TEST_F(PeopleDbTest, FailedSignInsOfAnAccountAskForAGrowingWaitAndARightPasswordClearsIt) {
  Add("ana", Role::kManager, "right password");
  // attempt (name, password, address, at second) -> result, retry-after
  const struct {
    const char* name;
    const char* password;
    const char* address;
    int64_t nowMs;
    SignInResult result;
    int64_t retryAfter;
  } steps[] = {
      {"ana", "wrong", "10.0.0.1", 1000000, SignInResult::kWrong, 0},
      {"ana", "wrong", "10.0.0.1", 1000100, SignInResult::kWrong, 0},  // the first failure asks for no wait
      {"ana", "right password", "10.0.0.1", 1000200, SignInResult::kTooSoon, 1},  // unchecked, even when right
      {"ana", "right password", "10.0.0.2", 1000200, SignInResult::kTooSoon, 1},  // the account's own wait
      {"ana", "wrong", "10.0.0.1", 1001100, SignInResult::kWrong, 0},
      {"ana", "wrong", "10.0.0.1", 1002000, SignInResult::kTooSoon, 2},  // the fourth waits 2 s after the third
      {"ana", "wrong", "10.0.0.1", 1003100, SignInResult::kWrong, 0},
      {"ana", "right password", "10.0.0.1", 1006000, SignInResult::kTooSoon, 2},  // 4 s after the fourth, rounded up
      {"ana", "right password", "10.0.0.1", 1007100, SignInResult::kSignedIn, 0},
      {"ana", "wrong", "10.0.0.1", 1007200, SignInResult::kWrong, 0},  // counted from nothing again
      {"ana", "right password", "10.0.0.1", 1007300, SignInResult::kSignedIn, 0},
  };
  // Names the step in a failure message, since several rows hold the same name, password and
  // address.
  int n = 0;
  for (const auto& step : steps) {
    const SignInOutcome outcome = Try(step.name, step.password, step.address, step.nowMs);
    EXPECT_EQ(outcome.result, step.result) << "step " << n;
    EXPECT_EQ(outcome.retryAfterS, step.retryAfter) << "step " << n;
    if (outcome.result == SignInResult::kSignedIn) {
      EXPECT_EQ(outcome.account.name, "ana");
      // The account handed to the caller comes without its hash, so the hash cannot travel on with
      // the signed-in user.
      EXPECT_TRUE(outcome.account.passwordHash.empty());
    }
    ++n;
  }
}

TEST_F(PeopleDbTest, GuessesAtNamesThatAreNoAccountsAreSlowedPerAddressAndFillNoTable) {
  Add("ana", Role::kViewer, "right password");
  EXPECT_EQ(Try("nobody1", "x", "10.0.0.9", 500000).result, SignInResult::kWrong);
  EXPECT_EQ(Try("nobody2", "x", "10.0.0.9", 500000).result, SignInResult::kWrong);
  EXPECT_EQ(Try("nobody3", "x", "10.0.0.9", 500000).result, SignInResult::kTooSoon);
  EXPECT_EQ(Try("ana", "right password", "10.0.0.9", 500000).result, SignInResult::kTooSoon);
  EXPECT_EQ(Try("ana", "right password", "10.0.0.10", 500000).result, SignInResult::kSignedIn);
  // Failures under unknown names must leave no row of kind 'user'; otherwise made-up names could
  // grow the table without end.
  smdr::host::Statement users(db_, "SELECT COUNT(*) FROM login_failures WHERE kind = 'user'");
  ASSERT_EQ(users.Next(), smdr::host::Statement::Step::kRow);
  EXPECT_EQ(users.Int(0), 0);
}

// The attempts use a different address each, so that no address collects the two failures that
// would start a wait and turn kWrong into kTooSoon.
TEST_F(PeopleDbTest, TheFileAdminSignsInAsAdminAndAnAccountOfThatNameWinsOverIt) {
  const FileAdmin fileAdmin{"file secret"};
  SignInOutcome outcome = Try("admin", "file secret", "10.0.0.1", 10000, fileAdmin);
  ASSERT_EQ(outcome.result, SignInResult::kSignedIn);
  EXPECT_EQ(outcome.account.id, kFileAdminId);
  EXPECT_EQ(outcome.account.role, Role::kAdmin);
  EXPECT_EQ(Try("someone", "file secret", "10.0.0.2", 10000, fileAdmin).result, SignInResult::kWrong);
  SignInOutcome basic;
  std::string error;
  // With the last field true, the file secret is accepted under a name other than admin; the same
  // name and secret with false were refused just above.
  ASSERT_TRUE(SignIn(store_people_, fileAdmin, {"someone", "file secret", "10.0.0.3", true}, 10000, basic, error));
  EXPECT_EQ(basic.result, SignInResult::kSignedIn);
  Add("admin", Role::kViewer, "account password");
  // Once an account named admin exists, the file secret no longer opens that name. This is the
  // account's first failure, which asks for no wait, so the right password can follow at the same
  // time.
  EXPECT_EQ(Try("admin", "file secret", "10.0.0.4", 10000, fileAdmin).result, SignInResult::kWrong);
  outcome = Try("admin", "account password", "10.0.0.5", 10000, fileAdmin);
  ASSERT_EQ(outcome.result, SignInResult::kSignedIn);
  EXPECT_EQ(outcome.account.role, Role::kViewer);
}

TEST_F(PeopleDbTest, ASessionEndsAfterItsIdleOrItsLifetimeLimitAndAtLogout) {
  Add("ana", Role::kManager, "right password");
  std::optional<Account> ana;
  std::string error;
  ASSERT_TRUE(FindAccount(store_people_, "ana", ana, error));
  // Idle limit 100 s, lifetime 1000 s. The times below are plain numbers counted from a session
  // start at 0.
  const SessionLimits limits{100, 1000};
  // Asking has effects: a valid answer can note the request and so move the idle limit on, and a
  // session found ended is removed. The order of the calls below is therefore part of the test.
  auto state = [&](const std::string& token, int64_t now) {
    SessionState found = SessionState::kNone;
    Account who;
    EXPECT_TRUE(FindSession(store_people_, {}, token, limits, now, found, who, error)) << error;
    if (found == SessionState::kValid) {
      EXPECT_EQ(who.name, "ana");
    }
    return found;
  };
  std::string token;
  ASSERT_TRUE(StartSession(store_people_, *ana, "10.0.0.1", 0, token, error)) << error;
  EXPECT_EQ(state(token, 100), SessionState::kValid);  // the idle limit itself is still in
  EXPECT_EQ(state(token, 190), SessionState::kValid);  // 90 s after the last noted request
  EXPECT_EQ(state(token, 280), SessionState::kValid);
  EXPECT_EQ(state(token, 950), SessionState::kEnded);  // idle
  EXPECT_EQ(state(token, 951), SessionState::kNone);   // and gone
  ASSERT_TRUE(StartSession(store_people_, *ana, "10.0.0.1", 0, token, error));
  // A request every 90 s, eleven in all, stays within the idle limit of 100. At 1050 only 60 s
  // have passed since the last one, so it is the lifetime of 1000 alone that ends the session.
  for (int64_t now = 90; now <= 990; now += 90) EXPECT_EQ(state(token, now), SessionState::kValid) << now;
  EXPECT_EQ(state(token, 1050), SessionState::kEnded);  // past its lifetime, however busy
  ASSERT_TRUE(StartSession(store_people_, *ana, "10.0.0.1", 0, token, error));
  // A logout removes the session at once, so the next look finds kNone and not kEnded, which is
  // kept for sessions that ran out.
  ASSERT_TRUE(EndSession(store_people_, token, error));
  EXPECT_EQ(state(token, 1), SessionState::kNone);
  ASSERT_TRUE(StartSession(store_people_, *ana, "10.0.0.1", 0, token, error));
  bool removed = false;
  // Removing the account must take its sessions along, or a token handed out earlier would still
  // open the pages.
  ASSERT_TRUE(RemoveAccount(store_people_, "ana", removed, error));
  EXPECT_TRUE(removed);
  EXPECT_EQ(state(token, 1), SessionState::kNone);  // the account is gone
  smdr::host::Statement digest(db_, "SELECT COUNT(*) FROM sessions WHERE token_hash = ?1");
  digest.Bind(token);
  ASSERT_EQ(digest.Next(), smdr::host::Statement::Step::kRow);
  EXPECT_EQ(digest.Int(0), 0);  // the token itself is never kept
}

TEST_F(PeopleDbTest, TheAccessLogTakesRowsAndRefusesToChangeThem) {
  std::string error;
  ASSERT_TRUE(AppendAccess(store_people_, {100, "ana", "10.0.0.1", "page", "/calls?extension=201", 12}, error));
  ASSERT_TRUE(AppendAccess(store_people_, {200, "ivo", "10.0.0.2", "login-failed", "login form", std::nullopt}, error));
  ASSERT_TRUE(AppendAccess(store_people_, {300, "ana", "10.0.0.1", "export", "/calls.csv", 40}, error));
  std::vector<std::string> rows;
  AccessFilter filter;
  filter.user = "ana";
  ASSERT_TRUE(ForEachAccess(store_people_, filter, [&](const AccessEntry& entry) {
    // value_or(-1) tells an entry without a row count from one that counted 0 rows.
    rows.push_back(entry.action + " " + entry.what + " " + std::to_string(entry.rows.value_or(-1)));
    return true;
  }, error));
  EXPECT_EQ(rows, (std::vector<std::string>{"page /calls?extension=201 12", "export /calls.csv 40"}));
  char* message = nullptr;
  // The UPDATE goes straight to SQLite, past the access log functions, so the refusal has to come
  // from the database itself and holds for other statements on it too.
  EXPECT_NE(sqlite3_exec(db_, "UPDATE access_log SET user_name = 'someone else'", nullptr, nullptr, &message), SQLITE_OK);
  ASSERT_NE(message, nullptr);
  EXPECT_NE(std::string(message).find("append-only"), std::string::npos) << message;
  // sqlite3_exec allocates the message, and the caller has to free it with sqlite3_free.
  sqlite3_free(message);
  int64_t count = 0;
  // The entries at 100 and 200 are older than 250, hence 2. After the second call, with false,
  // only the entry at 300 is left: old rows can be removed from the log although none can be
  // changed.
  ASSERT_TRUE(PruneAccess(store_people_, 250, true, count, error));
  EXPECT_EQ(count, 2);
  ASSERT_TRUE(PruneAccess(store_people_, 250, false, count, error));
  rows.clear();
  ASSERT_TRUE(ForEachAccess(store_people_, {}, [&](const AccessEntry& entry) {
    rows.push_back(entry.user);
    return true;
  }, error));
  EXPECT_EQ(rows, (std::vector<std::string>{"ana"}));
}

TEST(AccountNames, WhatTheLoginFormAndTheCommandsTake) {
  for (const char* good : {"ana", "Ana.Horvat", "a", "ivo_2", "front-desk", "x@example.hr"}) {
    EXPECT_TRUE(IsAccountName(good)) << good;
  }
  // A name may not begin with a dot or a dash, though both are fine further in. The last one ends
  // in a letter outside ASCII, two bytes in UTF-8, and the one before it shows that a line break
  // at the end is not trimmed.
  for (const char* bad : {"", ".ana", "-ana", "ana horvat", "ana;", "ana'", "ana\n", "Ana\xC4\x8D"}) {
    EXPECT_FALSE(IsAccountName(bad)) << bad;
  }
  // Length has a limit as well: 65 characters are too many, even when each is allowed.
  EXPECT_FALSE(IsAccountName(std::string(65, 'a')));
  for (const char* good : {"ana@example.hr", "a.b+c@mail.example"}) EXPECT_TRUE(IsMailAddress(good)) << good;
  // One address only, with text on both sides of a single @. A line break could begin another
  // header line in a mail, and a comma or angle brackets could turn one address into a list or a
  // display form.
  for (const char* bad : {"ana", "@example.hr", "ana@", "a@b@c", "ana@example.hr\r\nBcc: x@y", "<ana@x.hr>",
                          "ana@x.hr, ivo@x.hr", "ana @x.hr"}) {
    EXPECT_FALSE(IsMailAddress(bad)) << bad;
  }
}

}  // namespace
}  // namespace smdr::host::people
