// Run of the described-layouts module through the contract: its log lines
// byte for byte, what it hands to StoreCall, skipped and overlong lines,
// continuation lines, a description it refuses, and its bounds.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "date_fields.h"
#include "fake_clock.h"
#include "module_host.h"
#include "platform/date_time.h"

namespace smdr::test {
namespace {

// Macros instead of constants, so that the compiler joins them with the literals next to them into
// one expected text.
#define RECEIVED "Primljeno je - Razgovor "
// The literal is split after \xE8 because a hex escape takes every hex digit that follows, and the
// e of "etak" is one. The same split is needed in the other texts below where a or e comes after
// such a byte.
#define START ", po\xE8" "etak "

class DescribedRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the path, so tests of this fixture that run at the same time do
    // not overwrite each other's layout.toml.
    dir_ = std::filesystem::temp_directory_path() /
           ("smdr-described-run-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    // A test that needs another day sets the clock again before it runs the module.
    StartFakeClockAt(MakeDateTime(2026, 12, 25, 12, 0, 0));
  }
  // Runs after a failed ASSERT too, so the directory does not outlive its test.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes the text to one fixed name, so a second call in the same test replaces the first
  // description. The temporary stream closes at the end of its statement, which makes the file
  // complete before the path is returned.
  std::string Describe(const std::string& text) {
    const std::string path = (dir_ / "layout.toml").string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // The office layout of tests/described/regex-office.toml, in place.
  std::string Office() { return std::string(SMDR_DESCRIBED_TEST_DIR) + "/regex-office.toml"; }

  std::filesystem::path dir_;
};

// Follows one line through every output. The cost EUR16.40 does not appear in the log texts and
// reaches StoreCall as 1640; the empty caller is logged as "0:".
TEST_F(DescribedRun, LogsEachCallInTheFirstModulesTextsWithItsFurtherFieldsBefore) {
  ModuleHost host;
  host.versionSetting = Office();
  host.input = "14/12/2026,09:41:00,1:02:03,O,215,T01,0061298765432,,41,EUR16.40,4471\r\n";
  EXPECT_EQ(host.Run(), 0);
  const std::vector<std::string> logs = {
      "SMDR opis regex-office (" + Office() + ")",
      "Dodatni podaci - vod 3:T01, pozivatelj 0:, konto 4:4471",
      RECEIVED "sa broja 215, pozvano 0061298765432, impulsi 41" START "14.12.2026. 09:41, trajanje 01:02:03",
  };
  EXPECT_EQ(host.logs, logs);
  // The further fields have to be logged before the call is stored, since the host attaches what
  // it has parked at the moment of StoreCall.
  EXPECT_EQ(host.order, (std::vector<std::string>{"log", "log", "log", "store"}));
  ASSERT_EQ(host.calls.size(), 1u);
  const HandedCall& call = host.calls[0];
  EXPECT_EQ(call.callKind, SMDR_STORE_CALL_KIND);
  const DateTimeFields date = FieldsOf(call.callDate);
  const DateTimeFields start = FieldsOf(call.callStart);
  // The call's date carries no time of day: hour and minute are 0 although the call began at
  // 09:41.
  EXPECT_EQ((std::vector<int>{date.year, date.month, date.day, date.hour, date.minute}),
            (std::vector<int>{2026, 12, 14, 0, 0}));
  EXPECT_EQ((std::vector<int>{start.hour, start.minute, start.second}), (std::vector<int>{9, 41, 0}));
  // 1:02:03 is 3600 + 120 + 3 = 3723 seconds. It travels as a fraction of a day, so it is compared
  // with a tolerance.
  EXPECT_NEAR(call.duration.value * 86400.0, 3723.0, 1e-6);
  EXPECT_EQ(call.duration.status, 0);
  EXPECT_EQ(call.extension, "215");
  EXPECT_EQ(call.dialled, "0061298765432");
  EXPECT_EQ(call.pulses, 41);
  EXPECT_EQ(call.reserved1, 1640);
  EXPECT_EQ(call.reserved2, 0);
  EXPECT_EQ(call.trunk, "T01");
  EXPECT_EQ(call.account, "4471");
}

// The four lines differ in their mark: N, I, T and O become internal, incoming, transfer and
// outgoing. Trunk, caller and account are blank in each.
TEST_F(DescribedRun, TheDirectionIsTheCallKindAndACallWithoutFurtherFieldsHasNoSuchLine) {
  ModuleHost host;
  host.versionSetting = Office();
  host.input =
      "14/12/2026,10:00:00,0:03:12,N,203,,204,,0,,\r\n"
      "14/12/2026,10:01:00,0:03:12,I,203,,,,0,,\r\n"
      "14/12/2026,10:02:00,0:03:12,T,203,,205,,0,,\r\n"
      "14/12/2026,10:03:00,0:03:12,O,203,,206,,0,,\r\n";
  host.Run();
  ASSERT_EQ(host.calls.size(), 4u);
  EXPECT_EQ(host.calls[0].callKind, SMDR_CALL_KIND_INTERNAL);
  EXPECT_EQ(host.calls[1].callKind, SMDR_CALL_KIND_INCOMING);
  EXPECT_EQ(host.calls[2].callKind, SMDR_CALL_KIND_TRANSFER);
  EXPECT_EQ(host.calls[3].callKind, SMDR_STORE_CALL_KIND);
  // A blank cost is handed over as -1, which keeps it apart from a printed cost of zero.
  for (const HandedCall& call : host.calls) EXPECT_EQ(call.reserved1, -1);
  // The start line, then one line per call.
  EXPECT_EQ(host.logs.size(), 5u);
  EXPECT_EQ(host.logs[1], RECEIVED "sa broja 203, pozvano 204, impulsi 0" START "14.12.2026. 10:00, trajanje 00:03:12");
}

// One fault per line: 31 April, hour 25 and second 61. Each line also has a trunk, yet no
// further-fields line is expected, because a refused call logs its refusal alone.
TEST_F(DescribedRun, RefusedCallsAreLoggedAsTheFirstModuleLogsThem) {
  ModuleHost host;
  host.versionSetting = Office();
  host.input =
      "31/04/2026,11:00:00,0:01:00,O,201,T01,0312349999,,1,EUR0.40,\n"
      "14/12/2026,25:10:00,0:01:00,O,202,T01,0312349998,,2,EUR0.40,\n"
      "14/12/2026,10:15:40,0:12:61,O,210,T02,0312340000,,5,EUR2.00,\n";
  host.Run();
  EXPECT_TRUE(host.calls.empty());
  const std::vector<std::string> logs = {
      "SMDR opis regex-office (" + Office() + ")",
      RECEIVED "s pogre\x9Anim datumom (31.04.2026), sa broja 201, pozvano 0312349999, impulsi 1",
      RECEIVED "s pogre\x9Anim vremenom (25:10), sa broja 202, pozvano 0312349998, impulsi 2",
      RECEIVED "s pogre\x9Anim trajanjem 00:12:61), sa broja 210, pozvano 0312340000, impulsi 5",
  };
  EXPECT_EQ(host.logs, logs);
  ASSERT_EQ(host.refused.size(), 3u);
  // The last refusal comes when the read ahead has met the end of the input, so all three line
  // ends count. With the failed read left out of CurrentLine this would be 2.
  EXPECT_EQ(host.refused[2].line, 3);
}

// The record's regex has no anchor and would find the call at the end of a long line. The length
// must therefore be checked before the pattern is tried, or these tails would be stored as calls.
TEST_F(DescribedRun, SkippedAndOverlongLinesAreLoggedAndTheTailOfALongLineIsNoCall) {
  const std::string path = Describe(
      "name = \"skips\"\ntitle = \"t\"\n[line]\nmax_length = 40\nskip = ['^PAGE', '^-+$']\n"
      "[record]\nregex = '(?<date>\\d\\d/\\d\\d/\\d\\d) (?<start>\\d\\d:\\d\\d) (?<duration>\\d\\d:\\d\\d:\\d\\d) "
      "(?<extension>\\d+) (?<dialled>\\d+)'\n"
      "[fields]\ndate = \"DD/MM/YY\"\nstart = \"HH:MM\"\nduration = \"HH:MM:SS\"\n");
  // 38 characters, just within the max_length of 40. Behind 60 x it makes the 98 that the log
  // reports; behind 1100 y the line is 1138 long but is reported as 1024.
  const std::string call = "14/12/26 09:00 00:01:00 201 0312345678";
  ModuleHost host;
  host.versionSetting = path;
  // A line longer than the module's buffer ends with a whole call line.
  host.input = "PAGE 1\n------\n" + call + "\n" + std::string(60, 'x') + call + "\n" + std::string(1100, 'y') + call +
               "\nnoise 12:00\n" + call + "\n";
  host.Run();
  // "noise 12:00" matches neither a skip pattern nor the record and leaves no trace in the log.
  const std::vector<std::string> logs = {
      "SMDR opis skips (" + path + ")",
      "Presko\xE8" "en redak (uzorak 1)",
      "Presko\xE8" "en redak (uzorak 2)",
      RECEIVED "sa broja 201, pozvano 0312345678, impulsi 0" START "14.12.2026. 09:00, trajanje 00:01:00",
      "Presko\xE8" "en predug redak (98 znakova)",
      "Presko\xE8" "en predug redak (1024 znakova)",
      RECEIVED "sa broja 201, pozvano 0312345678, impulsi 0" START "14.12.2026. 09:00, trajanje 00:01:00",
  };
  EXPECT_EQ(host.logs, logs);
  ASSERT_EQ(host.calls.size(), 2u);
  EXPECT_EQ(host.calls[0].line, 3);
  // Seven although two lines before it were overlong: each of them still counts as one line.
  EXPECT_EQ(host.calls[1].line, 7);
}

// Skip patterns anchored at the line's start are tried together, the others
// each on its own: whichever kind matches, the line is skipped under its own
// pattern's number, before any record is looked for.
TEST_F(DescribedRun, SkipPatternsAnchoredOrNotSkipTheirLinesByNumber) {
  // Patterns 1, 3 and 5 are anchored, 2 and 4 are not. Mixing them shows that the logged number is
  // the place in the whole list and not the place within one kind.
  const std::string path = Describe(
      "name = \"skips\"\ntitle = \"t\"\n[line]\n"
      "skip = ['^PAGE', 'NO ANSWER\\s*$', '^-+$', '(?i)total', '\\A#']\n"
      "[record]\nregex = '(?<date>\\d\\d/\\d\\d/\\d\\d) (?<start>\\d\\d:\\d\\d) (?<duration>\\d\\d:\\d\\d:\\d\\d) "
      "(?<extension>\\d+) (?<dialled>\\d+)'\n"
      "[fields]\ndate = \"DD/MM/YY\"\nstart = \"HH:MM\"\nduration = \"HH:MM:SS\"\n");
  const std::string call = "14/12/26 09:00 00:01:00 201 0312345678";
  // Doubles as the mark of a case that must store a call: the loop expects one call where the
  // logged text equals this one, and none elsewhere.
  const std::string stored =
      RECEIVED "sa broja 201, pozvano 0312345678, impulsi 0" START "14.12.2026. 09:00, trajanje 00:01:00";
  const struct {
    std::string line;
    std::string logged;  // "" for a line that is no call and not skipped
  } cases[] = {
      {"PAGE 1", "Presko\xE8" "en redak (uzorak 1)"},
      {call, stored},
      {"14/12/26 09:03 201 NO ANSWER  ", "Presko\xE8" "en redak (uzorak 2)"},
      {call + " NO ANSWER", "Presko\xE8" "en redak (uzorak 2)"},  // a call line, but skipped first
      {"------", "Presko\xE8" "en redak (uzorak 3)"},
      {"daily Total: 3 calls", "Presko\xE8" "en redak (uzorak 4)"},
      {"#" + call, "Presko\xE8" "en redak (uzorak 5)"},
      {" PAGE 2", ""},   // not at the start
      {"x------", ""},
      {"NO ANSWER yet", ""},
      {" #" + call, stored},  // the record may start anywhere, the skip pattern only at the start
  };
  for (const auto& testCase : cases) {
    // A new host for each line, since logs and calls pile up in the object.
    ModuleHost host;
    host.versionSetting = path;
    host.input = testCase.line + "\n";
    host.Run();
    std::vector<std::string> logs = {"SMDR opis skips (" + path + ")"};
    if (!testCase.logged.empty()) logs.push_back(testCase.logged);
    EXPECT_EQ(host.logs, logs) << testCase.line;
    EXPECT_EQ(host.calls.size(), testCase.logged == stored ? 1u : 0u) << testCase.line;
  }
}

TEST_F(DescribedRun, ARecordOfFourContinuationLinesAndOneThatLacksOne) {
  const std::string path = Describe(
      "name = \"spans\"\ntitle = \"t\"\n"
      "[record]\nregex = '^CALL (?<date>\\S+) (?<start>\\S+)$'\n"
      "[[record.continuation]]\nregex = '^ EXT (?<extension>\\d+)$'\n"
      "[[record.continuation]]\nregex = '^ NUM (?<dialled>\\d+)$'\n"
      "[[record.continuation]]\nregex = '^ DUR (?<duration>\\S+)$'\n"
      "[[record.continuation]]\nregex = '^ ACC (?<account>\\d*)$'\n"
      "[fields]\ndate = \"DD/MM/YY\"\nstart = \"HH:MM\"\nduration = \"HH:MM:SS\"\n");
  ModuleHost host;
  host.versionSetting = path;
  host.input =
      "CALL 14/12/26 09:00\n EXT 201\n NUM 0312345678\n DUR 00:01:00\n ACC 55\n"
      "CALL 14/12/26 09:05\n EXT 202\n NUM 0312345679\n"
      "CALL 14/12/26 09:10\n EXT 203\n NUM 0312345670\n DUR 00:00:10\n ACC \n";
  host.Run();
  ASSERT_EQ(host.calls.size(), 2u);
  EXPECT_EQ(host.calls[0].extension, "201");
  EXPECT_EQ(host.calls[0].account, "55");
  // A call carries the number of the line that completed it, here the ACC line, and not the one it
  // began on.
  EXPECT_EQ(host.calls[0].line, 5);
  EXPECT_EQ(host.calls[1].extension, "203");
  // Ends in 70, not 79: nothing of the unfinished record may leak into the one after it. Its blank
  // account still completes the record, because the pattern takes zero or more digits.
  EXPECT_EQ(host.calls[1].dialled, "0312345670");
  EXPECT_EQ(host.calls[1].line, 13);
}

// The single log line replaces the usual start line, and the run still returns 0, so the log is
// where the failure shows.
TEST_F(DescribedRun, AWrongDescriptionIsLoggedAndEndsTheRunBeforeAnyRead) {
  const struct {
    const char* what;
    std::string text;
    std::string logged;
  } cases[] = {
      {"a missing file", "", "Opis rasporeda nije ispravan: " + (dir_ / "missing.toml").string() +
                                 ": cannot be opened: No such file or directory"},
      {"an unknown key", "name = \"x-y-z\"\ntitle = \"t\"\nrecrod = 1\n",
       "Opis rasporeda nije ispravan: " + (dir_ / "layout.toml").string() +
           ":3: unknown key \"recrod\" in the description; did you mean record? (the description takes name, "
           "title, documentation, line, record, fields, direction)"},
  };
  for (const auto& c : cases) {
    ModuleHost host;
    // An empty text stands for the missing file; the other case is written to layout.toml.
    host.versionSetting = c.text.empty() ? (dir_ / "missing.toml").string() : Describe(c.text);
    host.input = "14/12/2026,09:41:00,1:02:03,O,215,T01,0061298765432,,41,EUR16.40,4471\r\n";
    EXPECT_EQ(host.Run(), 0) << c.what;
    EXPECT_EQ(host.logs, std::vector<std::string>{c.logged}) << c.what;
    EXPECT_TRUE(host.calls.empty()) << c.what;
    // The module asks whether to stop before its first pass, so a count of 0 shows that it ended
    // before the reading loop.
    EXPECT_EQ(host.stopQuestions, 0) << c.what;
  }
}

// The description is a good one, so the refusal comes from the kind of connection. Its text is the
// whole log, without the start line that names the description.
TEST_F(DescribedRun, ANetworkLinkIsRefusedAtOnce) {
  ModuleHost host;
  host.versionSetting = Office();
  host.parameterSetting = "secret";
  host.connectionKind = SMDR_CONNECTION_NETWORK;
  host.input = "14/12/2026,09:41:00,1:02:03,O,215,T01,0061298765432,,41,EUR16.40,4471\r\n";
  EXPECT_EQ(host.Run(), 0);
  EXPECT_EQ(host.logs, std::vector<std::string>{"Mre\x9E" "na veza s prijavom nije podr\x9E" "ana"});
  EXPECT_TRUE(host.calls.empty());
}

// With the setting "2" the number 0061298765432 is stored without its two zeros. The same line
// keeps them in the first test, where the setting is empty.
TEST_F(DescribedRun, TheParameterSettingStripsLeadingZeros) {
  ModuleHost host;
  host.versionSetting = Office();
  host.parameterSetting = "2";
  host.input = "14/12/2026,09:41:00,1:02:03,O,215,T01,0061298765432,,41,EUR16.40,4471\r\n";
  host.Run();
  ASSERT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(host.calls[0].dialled, "61298765432");
}

TEST_F(DescribedRun, ADateWithoutItsYearReadOnNewYearsDayByTheClock) {
  // Replaces the clock of SetUp, half an hour into the new year. 31 December taken as 2027 would
  // lie almost a year ahead, so that call belongs to 2026 and the next one to 2027.
  StartFakeClockAt(MakeDateTime(2027, 1, 1, 0, 30, 0));
  ModuleHost host;
  host.versionSetting = std::string(SMDR_DESCRIBED_TEST_DIR) + "/twelve-hour-yearless.toml";
  host.input = "Dec 31  11:59PM  205  0312345682  0:10\nJan 1   12:20AM  206  0312345683  1:00\n";
  host.Run();
  ASSERT_EQ(host.calls.size(), 2u);
  const DateTimeFields first = FieldsOf(host.calls[0].callStart);
  const DateTimeFields second = FieldsOf(host.calls[1].callStart);
  // The start carries the full date as well as the time. 11:59PM is hour 23, and 12:20AM in the
  // line below is hour 0.
  EXPECT_EQ((std::vector<int>{first.year, first.month, first.day, first.hour}), (std::vector<int>{2026, 12, 31, 23}));
  EXPECT_EQ((std::vector<int>{second.year, second.month, second.day, second.hour}), (std::vector<int>{2027, 1, 1, 0}));
}

// (a+)+ can split a run of a's in exponentially many ways, and the b at the end makes each of them
// fail at the $. The groups after it are there because a description has to read the required
// fields.
TEST_F(DescribedRun, APatternThatWouldBacktrackForeverEndsAtItsLimit) {
  // The longest permitted max_length, because at the default of 256 these lines of 1001 characters
  // would be dropped as overlong and the pattern would not run.
  const std::string path = Describe(
      "name = \"slow-one\"\ntitle = \"t\"\n[line]\nmax_length = 1024\n"
      "[record]\nregex = '^(a+)+$(?<date>x)(?<start>x)(?<duration>x)(?<extension>x)'\n"
      "[fields]\ndate = \"DD/MM/YY\"\nstart = \"HH:MM\"\nduration = \"HH:MM:SS\"\n");
  ModuleHost host;
  host.versionSetting = path;
  for (int i = 0; i < 20; ++i) host.input += std::string(1000, 'a') + "b\n";
  // Without PCRE2's match limit this would not return in any test's time.
  host.Run();
  EXPECT_TRUE(host.calls.empty());
  // Just the start line: a line given up at the match limit is passed over like one that does not
  // match.
  EXPECT_EQ(host.logs.size(), 1u);
}

TEST_F(DescribedRun, AReadFailureEndsAPassAndTheLineGoesOnAfterIt) {
  // The host's ReadChar fails once in the middle of a line (a quiet link):
  // the module asks whether to stop and goes on with the same line.
  ModuleHost host;
  host.versionSetting = Office();
  host.input = "14/12/2026,09:41:00,1:02:03,O,215,T01,0061298765432,,41,EUR16.40,4471\r\n";
  // Byte 20 is the first of the duration, right after "14/12/2026,09:41:00,". If the part already
  // read were dropped, the rest would be no call; if the byte were lost, the duration would be
  // damaged.
  host.failReadAt = 20;
  host.Run();
  ASSERT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(host.calls[0].extension, "215");
  // Before the first pass, after the failed read, after the line.
  EXPECT_EQ(host.stopQuestions, 3);
}

}  // namespace
}  // namespace smdr::test
