// Run on a plain link: its start, the layout its version setting selects,
// the order of its slot calls, and calls kept whole across parser calls.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver/module_state.h"
#include "date_fields.h"
#include "fake_clock.h"
#include "fake_host.h"
#include "platform/date_time.h"

namespace smdr {
namespace {

using test::FakeHost;
using test::Slot;

// Each test scripts a fake host with input text, read results and stop answers, passes its context
// to Run, and then examines what the host recorded. The script must be complete before Run is
// called, because Run comes back only once the host tells it to stop, through a stop answer or a
// stop result from a read. Two things outlive a single Run, the fake clock and zeroStripCount, so
// the fixture resets them around each test. This constant is the call line that most tests feed.
const char kCallV1[] = "01/02/08 10:15 x y z 201 099 00:02'15 3";

class MainLoopTest : public ::testing::Test {
 protected:
  // Restarting the clock makes the first reading in a test FakeTimeOfTake(0), whatever ran before
  // it.
  void SetUp() override {
    test::ResetFakeClock();
    zeroStripCount = 0;
  }
  // zeroStripCount outlives the test, so a count left by a parameter setting would carry over into
  // tests that do not use this fixture.
  void TearDown() override { zeroStripCount = 0; }
};

TEST_F(MainLoopTest, StopBeforeTheFirstPass) {
  FakeHost host;
  // No stop answers are queued, so this default already answers the first question.
  host.stopDefault = 1;
  EXPECT_EQ(::Run(host.context()), 0);
  // Passing true includes the reads in the order, so this also shows that nothing was read before
  // the stop.
  EXPECT_EQ(host.SlotOrder(true), (std::vector<Slot>{Slot::kGetParameterSetting,
                                                     Slot::kGetVersionSetting,
                                                     Slot::kLogMessage, Slot::kIsStopRequested}));
  EXPECT_EQ(host.calls[0].argument, 255);
  EXPECT_EQ(host.calls[1].argument, 255);
  EXPECT_EQ(host.LogTexts(), std::vector<std::string>{"SMDR ver 1 ()"});
  EXPECT_EQ(host.calls[2].timestamp.value, test::FakeTimeOfTake(0).value);
}

// One line in the shape of each family of layouts; every layout reads a
// different subset of them, or reads them differently.
const char* const kMixedLines[] = {
    "01/02/08 10:15 x y z 201 099 00:02'15 3",     // 1 and 5
    "01/02/08 07:30PM x X202 y 099 00:02'15 3",    // 2 and 21
    "13/02/08 10:15 203 x 099 00:02'15 00003",     // 3 and B
    "13/02/08 10:15 204 x 099 2'15 00:02'15",      // A and C
    "02/14/08 10:15 205 x 099 00:02'15 7",         // 4
};

TEST_F(MainLoopTest, VersionSettingSelectsTheLayout) {
  // The setting must match as a whole text, ignoring case: a blank before or after it, or a
  // further digit, falls back to layout 1. A letter is logged by its character code, so "ver a"
  // gives 65. The same line can read differently: 01/02/08 is 1 February in layout 1 (01.02) but 2
  // January in layout 5 (02.01).
  const struct {
    std::string setting;
    // Null stands for a start line built from the setting itself, used for the 255-character one.
    const char* startLine;
    std::vector<std::string> stored;  // extension, pulses, day.month
  } cases[] = {
      {"", "SMDR ver 1 ()", {"201 3 01.02"}},
      {"VER 9", "SMDR ver 1 (VER 9)", {"201 3 01.02"}},
      {"VER 22", "SMDR ver 1 (VER 22)", {"201 3 01.02"}},
      {"VER 2 ", "SMDR ver 1 (VER 2 )", {"201 3 01.02"}},
      {" VER 2", "SMDR ver 1 ( VER 2)", {"201 3 01.02"}},
      {std::string(255, 'V'), nullptr, {"201 3 01.02"}},
      {"VER 5", "SMDR ver 5 (VER 5)", {"201 3 02.01"}},
      {"VER 2", "SMDR ver 2 (VER 2)", {"202 3 01.02"}},
      {"vEr 21", "SMDR ver 21 (vEr 21)", {"202 3 02.01"}},
      {"VER 3", "SMDR ver 3 (VER 3)", {"203 3 13.02"}},
      {"VER 4", "SMDR ver 4 (VER 4)", {"205 7 14.02"}},
      {"ver a", "SMDR ver 65 (ver a)", {"204 0 13.02"}},
      {"VER B", "SMDR ver 66 (VER B)", {"203 0 13.02"}},
      {"VER C", "SMDR ver 67 (VER C)", {"204 0 13.02"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("setting \"" + c.setting + "\"");
    FakeHost host;
    host.versionSetting = c.setting;
    for (const char* line : kMixedLines) host.Feed(std::string(line) + "\r\n");
    EXPECT_EQ(::Run(host.context()), 0);
    const std::vector<std::string> logs = host.LogTexts();
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs[0], c.startLine ? c.startLine : "SMDR ver 1 (" + c.setting + ")");
    std::vector<std::string> stored;
    for (const test::StoredCall& call : host.StoredCalls()) {
      const DateTimeFields date = test::FieldsOf(call.callDate);
      char dayMonth[8];
      // The remainders keep both numbers within two digits, so even "-99.-99" with its terminator
      // fits the 8 bytes.
      std::snprintf(dayMonth, sizeof dayMonth, "%02d.%02d", date.day % 100, date.month % 100);
      stored.push_back(call.extension + " " + std::to_string(call.pulses) + " " + dayMonth);
    }
    // Comparing the whole list also catches a line of another layout being stored by mistake.
    EXPECT_EQ(stored, c.stored);
  }
}

TEST_F(MainLoopTest, ZeroStripCountFromTheParameterSetting) {
  const struct {
    const char* parameter;
    int32_t connectionKind;
    // A non-zero start tells a written 0 from a count left alone: "abc" turns 7 into 0, while the
    // network link keeps its 7.
    int before;
    int after;
  } cases[] = {
      {"3", 0, 0, 3}, {"abc", 0, 7, 0}, {" 2x", 0, 0, 2}, {"-1", 2, 0, -1},
      {"4", 1, 0, 0}, {"4", 1, 7, 7},  // a network link keeps what it found
  };
  for (const auto& c : cases) {
    FakeHost host;
    host.parameterSetting = c.parameter;
    host.context()->connectionKind = c.connectionKind;
    host.stopDefault = 1;
    host.linkStateDefault = 2;
    // SetUp runs once per test and not once per row, so each row has to set its own starting
    // count.
    zeroStripCount = c.before;
    ::Run(host.context());
    EXPECT_EQ(zeroStripCount.load(), c.after) << c.parameter << " on link kind " << c.connectionKind;
  }
}

TEST_F(MainLoopTest, SlotOrderOfPasses) {
  FakeHost host;
  host.context()->connectionKind = 2;  // any kind but 1 is a plain link
  host.Feed(std::string(kCallV1) + "\r\n");
  host.FeedReadResult(5);  // a failed read ends the pass; the loop goes on
  // The noise line adds no log line, no stored call and no stop question: the loop reads on to the
  // call line within the same pass.
  host.Feed("noise\r\n" + std::string(kCallV1) + "\r\n");
  host.FeedReadResult(SMDR_IO_STOP);
  EXPECT_EQ(::Run(host.context()), 0);
  EXPECT_EQ(host.SlotOrder(), (std::vector<Slot>{
                                  Slot::kGetParameterSetting, Slot::kGetVersionSetting,
                                  Slot::kLogMessage, Slot::kIsStopRequested,   // start
                                  Slot::kLogMessage, Slot::kStoreCall, Slot::kIsStopRequested,
                                  Slot::kIsStopRequested,                      // the failed read
                                  Slot::kLogMessage, Slot::kStoreCall, Slot::kIsStopRequested,
                                  // -99: Run returns without another question
                              }));
  // The plain slot order leaves reads out, so the last recorded call is checked separately: it is
  // the read that returned the stop.
  EXPECT_EQ(host.calls.back().slot, Slot::kReadChar);
  EXPECT_EQ(host.calls.back().result, SMDR_IO_STOP);
}

TEST_F(MainLoopTest, FailedReadsOnEveryPassLogNothing) {
  FakeHost host;
  for (int i = 0; i < 50; ++i) host.FeedReadResult(5);
  // The 50 zeros answer the question at the start and those after the first 49 failed reads. The
  // question after the 50th read gets the default 1, which makes 51 questions and 50 reads.
  host.stopAnswers = std::deque<int32_t>(50, 0);  // the start and 49 passes
  host.stopDefault = 1;
  EXPECT_EQ(::Run(host.context()), 0);
  // The single message is the start line.
  EXPECT_EQ(host.CountOf(Slot::kLogMessage), 1u);
  EXPECT_EQ(host.CountOf(Slot::kIsStopRequested), 51u);
  EXPECT_EQ(host.CountOf(Slot::kReadChar), 50u);
}

TEST_F(MainLoopTest, LinkSlotsAreNeverCalledOnAPlainLink) {
  for (const int32_t kind : {0, 2, -1}) {
    FakeHost host;
    host.context()->connectionKind = kind;
    host.Feed(std::string(kCallV1) + "\r\n" + kCallV1 + "\n");
    host.FeedReadResult(5);
    ::Run(host.context());
    EXPECT_EQ(host.CountOf(Slot::kGetLinkState) + host.CountOf(Slot::kSetLinkFault) +
                  host.CountOf(Slot::kCloseLink) + host.CountOf(Slot::kWriteBytes),
              0u);
    // Two stored calls prove that the passes did their work, so the zero count above is not just
    // the result of an idle run.
    EXPECT_EQ(host.StoredCalls().size(), 2u);
  }
}

// Numbered calls, so a lost or damaged one shows by its extension.
static std::string NumberedCalls(int count, const std::string& lineEnd) {
  std::string stream;
  for (int i = 0; i < count; ++i) {
    // The day runs from 01 to 09 and starts again, so it stays valid behind the fixed "0". For i =
    // 11 the line has day 03 and extension 111.
    stream += "0" + std::to_string(1 + i % 9) + "/02/08 10:15 x y z " + std::to_string(100 + i) +
              " 099 00:02'15 3" + lineEnd;
  }
  return stream;
}

TEST_F(MainLoopTest, NoCallIsLostWhateverTheLineEnd) {
  for (const std::string lineEnd : {"\r\n", "\n\r", "\r", "\n"}) {
    SCOPED_TRACE(test::Printable(lineEnd));
    for (const int32_t endOfInput : {5, SMDR_IO_STOP}) {
      FakeHost host;
      host.recordReads = false;
      host.Feed(NumberedCalls(12, lineEnd));
      // The last line must already count as complete here, since a failed read drops a line still
      // being read.
      host.FeedReadResult(endOfInput);  // right after the last line end
      // After the result 5 the loop carries on, so a stop must follow or Run would not return.
      host.endOfInput = SMDR_IO_STOP;
      EXPECT_EQ(::Run(host.context()), 0);
      const auto stored = host.StoredCalls();
      ASSERT_EQ(stored.size(), 12u);
      for (int i = 0; i < 12; ++i) EXPECT_EQ(stored[i].extension, std::to_string(100 + i));
    }
  }
}

TEST_F(MainLoopTest, StopRightAfterALineEndStillStoresTheLine) {
  FakeHost host;
  // A lone carriage return could be the first half of a two-byte line end, so the stop arrives
  // where a line feed might still follow.
  host.Feed(std::string(kCallV1) + "\r");
  host.FeedReadResult(SMDR_IO_STOP);
  EXPECT_EQ(::Run(host.context()), 0);
  EXPECT_EQ(host.StoredCalls().size(), 1u);
  // The host repeats its stop at the next read and Run returns there.
  EXPECT_EQ(host.SlotOrder(true).back(), Slot::kReadChar);
  EXPECT_EQ(host.calls.back().result, SMDR_IO_STOP);
}

TEST_F(MainLoopTest, PartLineBeforeAFailedReadIsDropped) {
  FakeHost host;
  host.Feed("01/02/08 10:15 x y z 201");
  host.FeedReadResult(5);
  host.Feed(" 099 00:02'15 3\r\n");  // the rest of the line after the failure
  ::Run(host.context());
  // Joined together, the two pieces are exactly kCallV1, so a first half kept across the failure
  // would show up as one stored call.
  EXPECT_TRUE(host.StoredCalls().empty());
}

}  // namespace
}  // namespace smdr
