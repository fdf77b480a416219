// The login dialogue: the bytes the PBX receives, the results of every way a
// login can end, and a password that never reaches the log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_clock.h"
#include "fake_host.h"
#include "link/login.h"

namespace smdr {
namespace {

using test::FakeHost;
using test::Slot;

const char kPassword[] = "s3cret-pw";
// Answers all three waits in order: one dash each for the first two, then the password prompt, 17
// bytes in total.
const std::string kPrompts = "-" "-" "Enter Password:";
// 20 bytes: 0 to 2 are the first line, 3 to 8 the user name, 9 to 19 the password with its line
// end.
const std::string kAllLines = std::string(" \r\n") + "SMDR\r\n" + kPassword + "\r\n";

// The literal is split because the 'e' that follows is a hex digit and would become part of the
// escape.
#define WAITING_PROMPT "\xC8" "ekam na prompt prijave"
#define WAITING_USER "\xC8" "ekam na unos username-a"
#define WAITING_PASSWORD "\xC8" "ekam na unos lozinke"
#define LOGGED_IN "Uspje\x9A" "no prijavljeno"

class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Numbers the clock's takes from 0 again, which the timestamp checks depend on.
    test::ResetFakeClock();
    host.linkStateDefault = 0;  // a working link reports 0 while a login runs
    // A drained input then fails with 5 instead of reading as a stop, so a login left waiting ends
    // with kLoginReadFailed and cannot be mistaken for a stopped one.
    host.endOfInput = 5;
  }
  // Sees only the fixture's host. A test that logs in on a host of its own has to check that log
  // itself.
  void TearDown() override {
    for (const std::string& text : host.LogTexts()) {
      EXPECT_EQ(text.find(kPassword), std::string::npos) << "the password reached the log";
    }
  }
  FakeHost host;
};

// Text around the prompts is passed over: the first wait ends at the dash after "Login", the
// second at the dash after the line end, and the third skips "junk ".
TEST_F(LoginTest, SucceedsByteByByte) {
  host.Feed("Welcome\r\nLogin-" "\r\n-" "junk Enter Password:");
  EXPECT_EQ(LoginToPbx(*host.context(), kPassword), kLoginOk);
  EXPECT_EQ(host.WrittenBytes(), kAllLines);
  for (const test::SlotCall& call : host.calls) {
    if (call.slot == Slot::kWriteBytes) {
      EXPECT_EQ(call.argument, 1);
    }
  }
  EXPECT_EQ(host.LogTexts(),
            (std::vector<std::string>{WAITING_PROMPT, WAITING_USER, WAITING_PASSWORD, LOGGED_IN}));
  for (const test::SlotCall& call : host.calls) {
    if (call.slot == Slot::kLogMessage) {
      // One time, taken first, serves all the log lines of a successful login.
      EXPECT_EQ(call.timestamp.value, test::FakeTimeOfTake(0).value);
    }
  }
  EXPECT_EQ(test::TheFakeClock().pauses, (std::vector<int>{100, 100, 100, 100}));
  // The wait ends on the prompt's last byte: nothing after it is read.
  host.Feed("rest");
  char c = 0;
  host.context()->ReadChar(host.context()->hostData, &c);
  EXPECT_EQ(c, 'r');
}

TEST_F(LoginTest, EmptyPasswordSendsTheLineEndOnly) {
  host.Feed(kPrompts);
  EXPECT_EQ(LoginToPbx(*host.context(), ""), kLoginOk);
  EXPECT_EQ(host.WrittenBytes(), " \r\nSMDR\r\n\r\n");
}

// Crosses three waits with four interruptions. Each run must send exactly the lines earned by the
// waits before it and log nothing beyond the interrupted wait's own progress line.
TEST_F(LoginTest, EndsAtEachOfTheThreeWaits) {
  enum Interruption { kStopQuestion, kStopRead, kFailedRead, kLinkChange };
  const struct {
    Interruption how;
    int result;
  } kinds[] = {
      {kStopQuestion, kLoginStopped},
      {kStopRead, kLoginStopped},
      {kFailedRead, kLoginReadFailed},
      {kLinkChange, kLoginLinkChanged},
  };
  const char* const progress[] = {WAITING_PROMPT, WAITING_USER, WAITING_PASSWORD};
  const char* const linesBefore[] = {"", " \r\n", " \r\nSMDR\r\n"};
  for (int wait = 0; wait < 3; ++wait) {
    for (const auto& kind : kinds) {
      SCOPED_TRACE("wait " + std::to_string(wait) + ", interruption " + std::to_string(kind.how));
      test::ResetFakeClock();
      FakeHost h;
      h.linkStateDefault = 0;
      h.endOfInput = 5;
      // One dash satisfies each earlier wait, so for wait 2 the input starts with "--".
      h.Feed(std::string(wait, '-'));  // the prompts of the waits before
      switch (kind.how) {
        case kStopQuestion:
          // Each earlier wait asked once: on entry; its one byte ended it.
          h.stopAnswers = std::deque<int32_t>(wait, 0);
          h.stopAnswers.push_back(1);
          break;
        // Queued right behind the dashes, this is the first read of the interrupted wait.
        case kStopRead: h.FeedReadResult(SMDR_IO_STOP); break;
        case kFailedRead: h.FeedReadResult(7); break;
        case kLinkChange:
          // The link state is asked before each byte. Every earlier wait uses up one 0 for its
          // dash, and the -1 meets the wait under test.
          h.linkStates = std::deque<int32_t>(wait, 0);
          h.linkStates.push_back(-1);
          break;
      }
      // The prompts still follow, so a login that ignored the interruption would go on and show
      // extra bytes written.
      h.Feed(kPrompts);
      EXPECT_EQ(LoginToPbx(*h.context(), kPassword), kind.result);
      EXPECT_EQ(h.WrittenBytes(), linesBefore[wait]);
      EXPECT_EQ(h.LogTexts(), std::vector<std::string>(progress, progress + wait + 1));
      for (const std::string& text : h.LogTexts()) EXPECT_EQ(text.find(kPassword), std::string::npos);
      if (kind.how == kStopQuestion) {
        // A stop on entry reads nothing and asks nothing more.
        EXPECT_EQ(h.SlotOrder(true).back(), Slot::kIsStopRequested);
      }
    }
  }
}

TEST_F(LoginTest, LinkChangeInTheMiddleOfThePasswordPrompt) {
  host.Feed("--Enter Pa");
  // Two states cover the dashes and seven cover "Enter P". The 2 is then returned before the tenth
  // byte, so nine reads are served. Although 2 marks a healthy session elsewhere, during a login
  // it counts as a change.
  host.linkStates = std::deque<int32_t>(2 + 7, 0);
  host.linkStates.push_back(2);
  host.Feed("ssword:");
  EXPECT_EQ(LoginToPbx(*host.context(), kPassword), kLoginLinkChanged);
  EXPECT_EQ(host.WrittenBytes(), " \r\nSMDR\r\n");
  EXPECT_EQ(host.readsServed, 9u);
}

// A stop while writing ends the login as stopped, and any other failure used here as a changed
// link. Each of the 20 positions is tried with both.
TEST_F(LoginTest, WriteFailureAtEveryByte) {
  for (const int32_t failure : {7, SMDR_IO_STOP}) {
    for (std::size_t at = 0; at < kAllLines.size(); ++at) {
      SCOPED_TRACE("failure " + std::to_string(failure) + " at byte " + std::to_string(at));
      test::ResetFakeClock();
      FakeHost h;
      h.linkStateDefault = 0;
      h.Feed(kPrompts);
      // The first `at` writes succeed and the next one fails, so the call count is at + 1 while
      // only `at` bytes arrive.
      h.writeResults = std::deque<int32_t>(at, SMDR_IO_OK);
      h.writeResults.push_back(failure);
      EXPECT_EQ(LoginToPbx(*h.context(), kPassword),
                failure == SMDR_IO_STOP ? kLoginStopped : kLoginLinkChanged);
      // Nothing more is written after the failing byte, not even a line end.
      EXPECT_EQ(h.CountOf(Slot::kWriteBytes), at + 1);
      EXPECT_EQ(h.WrittenBytes(), kAllLines.substr(0, at));
      const std::vector<std::string> logs = h.LogTexts();
      // The sent line that holds the failing byte tells how many waits began. Byte 5 lies in the
      // user name, so two progress lines were logged.
      const bool inPassword = at >= std::string(" \r\nSMDR\r\n").size();
      const bool inUserName = !inPassword && at >= 3;
      const std::size_t progressLines = inPassword ? 3 : inUserName ? 2 : 1;
      if (failure == SMDR_IO_STOP) {
        // A stop adds no log line, whereas the other failure adds one more.
        EXPECT_EQ(logs.size(), progressLines);
        continue;
      }
      ASSERT_EQ(logs.size(), progressLines + 1);
      EXPECT_EQ(logs.back(), "Neuspjelo slanje");
      // Its own fresh time, not the login's.
      EXPECT_EQ(h.calls.back().slot, Slot::kLogMessage);
      // Take 0 belongs to the login's progress lines, so the failure line must carry take 1.
      EXPECT_EQ(h.calls.back().timestamp.value, test::FakeTimeOfTake(1).value);
      for (const std::string& text : logs) EXPECT_EQ(text.find(kPassword), std::string::npos);
    }
  }
}

// A mismatch must not discard a byte that starts the prompt anew. In "Enter PassEnter Password:"
// the second 'E' breaks the first match after 10 bytes and begins the next, which ends at 10 + 15
// = 25. Case matters.
TEST_F(LoginTest, PromptIsFoundWhereverItStarts) {
  const struct {
    const char* output;
    const char* prompt;
    bool found;
    // The failing read counts too: "Enter Password" is 14 bytes, and the read after them makes 15.
    std::size_t reads;  // bytes read when the wait ended
  } cases[] = {
      {"Login- more", "-", true, 6},
      {"EEnter Password:", "Enter Password:", true, 16},
      {"Enter PassEnter Password:", "Enter Password:", true, 25},
      {"xEnter Password: tail", "Enter Password:", true, 16},
      {"EnEnter Password:", "Enter Password:", true, 17},
      {"Enter Password", "Enter Password:", false, 15},
      {"enter password:", "Enter Password:", false, 16},
  };
  for (const auto& c : cases) {
    FakeHost h;
    h.linkStateDefault = 0;
    h.endOfInput = 5;
    h.Feed(c.output);
    EXPECT_EQ(WaitForText(*h.context(), c.prompt), c.found ? kLoginOk : kLoginReadFailed)
        << c.output;
    EXPECT_EQ(h.readsServed, c.reads) << c.output;
  }
}

// The stop question comes before the link state and the first read, so it is the only call
// recorded even with a prompt ready.
TEST_F(LoginTest, StopOnEntryReadsNothing) {
  host.stopDefault = 1;
  host.Feed("-");
  EXPECT_EQ(WaitForText(*host.context(), "-"), kLoginStopped);
  EXPECT_EQ(host.SlotOrder(true), std::vector<Slot>{Slot::kIsStopRequested});
}

}  // namespace
}  // namespace smdr
