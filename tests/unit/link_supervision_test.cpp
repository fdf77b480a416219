// Run on a network link, pass by pass: the calls of each link state, the
// timestamps of the link lines, and what a changed connection drops.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/module_state.h"
#include "fake_clock.h"
#include "fake_host.h"

namespace smdr {
namespace {

using test::FakeHost;
using test::Slot;

const char kPassword[] = "pw-123";
const char kPrompts[] = "--Enter Password:";
const char kCall[] = "01/02/08 10:15 x y z 201 099 00:02'15 3\r\n";

#define LOST "Prekinuta je veza sa telefonskom centralom"
#define BACK "Ponovo je uspostavljena veza sa telefonskom centralom"
#define LOGGING_IN "Prijava na tel. centralu...."
#define LOGIN_FAILED "Prijava nije uspjela, prekidam konekciju"

// Takes of the fake clock: 0 is the start line, 1 the first pass's time.
constexpr int kPassTake = 1;

class LinkSupervisionTest : public ::testing::Test {
 protected:
  void SetUp() override { test::ResetFakeClock(); }

  // One pass after the start, then a stop.
  void RunOnePass() {
    host.context()->connectionKind = 1;
    host.parameterSetting = kPassword;
    host.stopAnswers = {0};
    host.stopDefault = 1;
    ::Run(host.context());
  }

  // The slot calls of the first pass: after the start's stop question, up to
  // the pass's own.
  std::vector<Slot> PassSlots(bool withReads = false) const {
    std::vector<Slot> all = host.SlotOrder(withReads);
    return std::vector<Slot>(all.begin() + 4, all.end() - 1);
  }

  // The timestamp take of log line number `index` (0 is the start line).
  int TakeOfLog(std::size_t index) const {
    std::size_t seen = 0;
    for (const test::SlotCall& call : host.calls) {
      if (call.slot != Slot::kLogMessage || seen++ != index) continue;
      for (int take = 0; take < 100; ++take) {
        if (test::FakeTimeOfTake(take).value == call.timestamp.value) return take;
      }
    }
    return -1;
  }

  void TearDown() override {
    for (const std::string& text : host.LogTexts()) {
      EXPECT_EQ(text.find(kPassword), std::string::npos) << "the password reached the log";
    }
  }

  FakeHost host;
};

TEST_F(LinkSupervisionTest, LinkLost) {
  host.linkStates = {-1};
  host.Feed(kCall);
  RunOnePass();
  EXPECT_EQ(PassSlots(true), (std::vector<Slot>{Slot::kGetLinkState, Slot::kCloseLink,
                                                Slot::kLogMessage, Slot::kSetLinkFault}));
  EXPECT_EQ(host.LogTexts().back(), LOST);
  EXPECT_EQ(TakeOfLog(1), kPassTake + 1) << "stamped with a time taken after CloseLink";
  EXPECT_EQ(host.calls[7].argument, 1);
}

TEST_F(LinkSupervisionTest, LinkBack) {
  host.linkStates = {1};
  host.Feed(kCall);
  RunOnePass();
  EXPECT_EQ(PassSlots(true), (std::vector<Slot>{Slot::kGetLinkState, Slot::kLogMessage}));
  EXPECT_EQ(host.LogTexts().back(), BACK);
  EXPECT_EQ(TakeOfLog(1), kPassTake);
}

TEST_F(LinkSupervisionTest, HealthySessionReadsCalls) {
  host.linkStates = {2};
  host.Feed(kCall);
  RunOnePass();
  EXPECT_EQ(PassSlots(), (std::vector<Slot>{Slot::kGetLinkState, Slot::kLogMessage,
                                            Slot::kStoreCall}));
  EXPECT_EQ(host.CountOf(Slot::kWriteBytes), 0u);
}

TEST_F(LinkSupervisionTest, SuccessfulLoginThenTheNextPassClosesFirst) {
  host.context()->connectionKind = 1;
  host.parameterSetting = kPassword;
  // Two passes that log in, on a working link: one link state for the pass
  // and one before each of the 17 bytes the waits read. Then a healthy
  // session, whose reads end with a stop.
  host.linkStates = std::deque<int32_t>(2 * 18, 0);
  host.linkStateDefault = 2;
  host.Feed(kPrompts);
  host.Feed(kCall);
  host.Feed(kPrompts);
  host.Feed(kCall);
  ::Run(host.context());

  // The order without the waits' stop questions and link states, which
  // come before every byte read.
  std::vector<Slot> expected = {Slot::kGetParameterSetting, Slot::kGetVersionSetting,
                                Slot::kLogMessage};
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) expected.push_back(Slot::kCloseLink);
    expected.push_back(Slot::kLogMessage);  // logging in
    const std::size_t lines[] = {3, 6, std::string(kPassword).size() + 2};
    for (const std::size_t bytes : lines) {
      expected.push_back(Slot::kLogMessage);  // waiting for the prompt
      expected.insert(expected.end(), bytes, Slot::kWriteBytes);
    }
    expected.push_back(Slot::kLogMessage);    // logged in
    expected.push_back(Slot::kSetLinkFault);  // 0
    expected.push_back(Slot::kLogMessage);    // the call
    expected.push_back(Slot::kStoreCall);
  }
  expected.push_back(Slot::kCloseLink);  // the third pass, after the second login
  std::vector<Slot> actual = host.SlotOrder();
  std::erase_if(actual, [](Slot s) {
    return s == Slot::kIsStopRequested || s == Slot::kGetLinkState;
  });
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(host.StoredCalls().size(), 2u);
  EXPECT_EQ(host.WrittenBytes(),
            std::string(" \r\nSMDR\r\n") + kPassword + "\r\n" + " \r\nSMDR\r\n" + kPassword + "\r\n");
  EXPECT_EQ(host.LogTexts()[1], LOGGING_IN);
  EXPECT_EQ(TakeOfLog(1), kPassTake);
  EXPECT_EQ(TakeOfLog(2), kPassTake + 1) << "the login stamps its own lines";
  // SetLinkFault(0) after each login, and the pass after it starts by
  // closing the link before the link state is asked.
  std::size_t closes = 0;
  for (std::size_t i = 0; i < host.calls.size(); ++i) {
    if (host.calls[i].slot == Slot::kSetLinkFault) {
      EXPECT_EQ(host.calls[i].argument, 0);
    }
    if (host.calls[i].slot != Slot::kCloseLink) continue;
    ++closes;
    EXPECT_EQ(host.calls[i + 1].slot, Slot::kGetLinkState);
  }
  EXPECT_EQ(closes, 2u);
  EXPECT_EQ(test::TheFakeClock().pauses, std::vector<int>(8, 100));
}

TEST_F(LinkSupervisionTest, FailedLoginClosesReportsAndStillReads) {
  host.linkStateDefault = 0;
  host.Feed("-");
  host.FeedReadResult(5);  // the PBX falls silent after its first prompt
  host.Feed(kCall);
  host.context()->connectionKind = 1;
  host.parameterSetting = kPassword;
  ::Run(host.context());  // ends at the stop that follows the input
  const std::vector<std::string> logs = host.LogTexts();
  ASSERT_GE(logs.size(), 5u);
  EXPECT_EQ(logs[1], LOGGING_IN);
  EXPECT_EQ(logs[4], LOGIN_FAILED);
  EXPECT_EQ(TakeOfLog(1), kPassTake);
  EXPECT_EQ(TakeOfLog(4), kPassTake) << "the pass time, however long the login took";
  // The first pass ends with the failed login's calls, then the call read.
  std::vector<Slot> order = host.SlotOrder();
  std::erase_if(order, [](Slot s) {
    return s == Slot::kIsStopRequested || s == Slot::kGetLinkState || s == Slot::kWriteBytes;
  });
  const auto stored = std::find(order.begin(), order.end(), Slot::kStoreCall);
  ASSERT_NE(stored, order.end());
  EXPECT_EQ(std::vector<Slot>(stored - 4, stored + 1),
            (std::vector<Slot>{Slot::kLogMessage, Slot::kCloseLink, Slot::kSetLinkFault,
                               Slot::kLogMessage, Slot::kStoreCall}));
  for (const test::SlotCall& call : host.calls) {
    if (call.slot == Slot::kSetLinkFault) {
      EXPECT_EQ(call.argument, 1);
    }
  }
}

TEST_F(LinkSupervisionTest, StopDuringLoginFailsItAndThePassGoesOn) {
  host.linkStateDefault = 0;
  host.Feed("-");
  host.FeedReadResult(SMDR_IO_STOP);
  host.Feed(kCall);
  host.context()->connectionKind = 1;
  ::Run(host.context());
  const std::vector<std::string> logs = host.LogTexts();
  ASSERT_GE(logs.size(), 6u);
  EXPECT_EQ(logs[4], LOGIN_FAILED);
  EXPECT_EQ(logs[5].rfind("Primljeno je", 0), 0u) << "the parser still reads in that pass";
  EXPECT_EQ(host.StoredCalls().size(), 1u);
}

TEST_F(LinkSupervisionTest, ConnectionKindIsFollowedFromPassToPass) {
  host.context()->connectionKind = 1;
  host.linkStateDefault = 2;
  host.Feed(kCall);
  host.Feed(kCall);
  host.Feed(kCall);
  int questions = 0;
  host.onStopQuestion = [&questions](FakeHost& h) {
    // Before the second pass the host turns the link into a plain one and
    // back before the third.
    ++questions;
    h.context()->connectionKind = questions == 2 ? 0 : 1;
  };
  host.stopAnswers = {0, 0, 0};
  host.stopDefault = 1;
  ::Run(host.context());
  EXPECT_EQ(host.StoredCalls().size(), 3u);
  EXPECT_EQ(host.CountOf(Slot::kGetLinkState), 2u);
}

TEST_F(LinkSupervisionTest, CharacterReadAheadIsDroppedWithItsConnection) {
  // A lone CR ends the first call: the first character of the second line is
  // read ahead. Kept on a healthy link, it is dropped when the link is lost.
  const std::string stream = "01/02/08 10:15 x y z 201 099 00:02'15 3\r"
                             "01/02/08 10:15 x y z 202 099 00:02'15 3\r";
  for (const bool lost : {false, true}) {
    test::ResetFakeClock();
    FakeHost h;
    h.context()->connectionKind = 1;
    h.linkStates = {2, lost ? -1 : 2, 2};
    h.Feed(stream);
    h.FeedReadResult(5);
    h.stopAnswers = {0, 0, 0};
    h.stopDefault = 1;
    ::Run(h.context());
    EXPECT_EQ(h.StoredCalls().size(), lost ? 1u : 2u) << (lost ? "lost" : "healthy");
  }
}

TEST_F(LinkSupervisionTest, ZeroStripCountIsUntouched) {
  zeroStripCount = 4;
  host.linkStates = {2};
  host.parameterSetting = "2";
  host.Feed("01/02/08 10:15 x y z 201 0000099 00:02'15 3\r\n");
  host.context()->connectionKind = 1;
  host.stopAnswers = {0};
  host.stopDefault = 1;
  ::Run(host.context());
  ASSERT_EQ(host.StoredCalls().size(), 1u);
  EXPECT_EQ(host.StoredCalls()[0].dialedNumber, "099");
  zeroStripCount = 0;
}

}  // namespace
}  // namespace smdr
