// The sample streams of tests/data through the loaded module: every log line
// of a call and every StoreCall, in order, as each stream's .expected file
// lists them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fake_host.h"
#include "loaded_module.h"

namespace smdr::test {
namespace {

// Binary mode keeps the stream's CR and LF bytes as they are on disk. A file that cannot be opened
// gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The settings from the header line: "#\tversion=TEXT\tparameter=TEXT".
struct Expected {
  std::string version;
  std::string parameter;
  std::vector<std::string> events;  // "log\t..." and "call\t..." rows
};

// Lines starting with "#" supply settings and the other non-empty lines become event rows in file
// order. Only the LF is cut off, so a CR would stay in the row and break the comparison.
Expected ReadExpected(const std::string& path) {
  Expected expected;
  std::istringstream in(ReadFile(path));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("#", 0) == 0) {
      // Takes the text between "name=" and the next tab. In "#\tversion=v2\tparameter=2",
      // "version" is found at 2, its value starts at 10 and the tab is at 12, which gives "v2".
      // Without a following tab the length is huge and substr stops at the line's end; a missing
      // name gives an empty string.
      const auto field = [&line](const std::string& name) {
        const std::size_t at = line.find(name + "=");
        if (at == std::string::npos) return std::string();
        const std::size_t start = at + name.size() + 1;
        return line.substr(start, line.find('\t', start) - start);
      };
      expected.version = field("version");
      expected.parameter = field("parameter");
      continue;
    }
    if (!line.empty()) expected.events.push_back(line);
  }
  return expected;
}

// Day counts since 30 December 1899, read with the standard calendar rather
// than the module's own arithmetic.
std::string DateOf(double days, bool withTime) {
  using namespace std::chrono;
  // The whole part is the day and the fraction is the time: 39448.4270833 splits into day 39448,
  // which is 2008-01-01, and 36900 seconds, which is 10:15.
  const long whole = static_cast<long>(days);
  // Rounded because the fraction is rarely exact in binary; cutting 36899.99 down would turn 10:15
  // into 10:14.
  const long seconds = std::lround((days - whole) * 86400.0);
  const year_month_day date{sys_days{1899y / December / 30} + std::chrono::days{whole}};
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  if (!withTime) return text;
  char time[48];
  std::snprintf(time, sizeof time, "%02ld:%02ld", seconds / 3600, seconds / 60 % 60);
  return time;
}

// Turns the recorded slot calls into rows of the same form as the .expected file, keeping their
// order. The first log message is the start line and gets no row; slots other than logging and
// storing are passed over.
std::vector<std::string> EventsOf(const FakeHost& host) {
  std::vector<std::string> events;
  bool startLine = true;
  for (const SlotCall& call : host.calls) {
    if (call.slot == Slot::kLogMessage) {
      if (!startLine) events.push_back("log\t" + Printable(call.text));
      startLine = false;
      continue;
    }
    if (call.slot != Slot::kStoreCall) continue;
    const StoredCall& c = call.call;
    // A duration is a fraction of a day, so 0.0015625 becomes 135 seconds.
    const long seconds = std::lround(c.duration.value * 86400.0);
    events.push_back("call\t" + DateOf(c.callDate.value, false) + "\t" +
                     DateOf(c.callStart.value, true) + "\t" + std::to_string(seconds) + "\t" +
                     c.extension + "\t" + std::to_string(c.pulses) + "\t" + c.dialedNumber);
  }
  return events;
}

class SampleStreamTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SampleStreamTest, StoresExactlyTheExpectedCalls) {
  const std::string base = std::string(SMDR_TEST_DATA_DIR) + "/" + GetParam();
  const Expected expected = ReadExpected(base + ".expected");
  // Catches a missing or empty .expected file, which would otherwise be read as a stream with no
  // events.
  ASSERT_FALSE(expected.events.empty()) << base << ".expected";

  LoadedModule module;
  ASSERT_TRUE(module.loaded()) << module.error();
  FakeHost host;
  host.recordReads = false;
  host.versionSetting = expected.version;
  host.parameterSetting = expected.parameter;
  host.Feed(ReadFile(base + ".smdr"));
  host.endOfInput = SMDR_IO_STOP;  // the end of the log stops the module
  ASSERT_EQ(module.run()(host.context()), 0);

  const std::vector<std::string> events = EventsOf(host);
  // Compare row by row so a failure names the first row that differs.
  for (std::size_t i = 0; i < std::min(events.size(), expected.events.size()); ++i) {
    ASSERT_EQ(events[i], expected.events[i]) << "row " << i;
  }
  // The loop stops at the shorter list, so missing or extra rows at the end show up only here.
  EXPECT_EQ(events.size(), expected.events.size());
  // Checks the fields that the rows leave out.
  for (const SlotCall& call : host.calls) {
    if (call.slot == Slot::kLogMessage) {
      EXPECT_EQ(call.timestamp.status, 0);
    }
    if (call.slot != Slot::kStoreCall) continue;
    EXPECT_EQ(call.call.callKind, 105);
    EXPECT_EQ(call.call.reserved1, 0);
    EXPECT_EQ(call.call.reserved2, 0);
    EXPECT_EQ(call.call.callDate.status, 0);
    EXPECT_EQ(call.call.callStart.status, 0);
    EXPECT_EQ(call.call.duration.status, 0);
  }
}

// Each name selects a pair of files, NAME.smdr and NAME.expected, so a new stream needs both files
// and its name in this list.
INSTANTIATE_TEST_SUITE_P(EveryLayout, SampleStreamTest,
                         ::testing::Values("v1", "v2", "v21", "v5", "v3", "v4", "va", "vb", "vc"));

}  // namespace
}  // namespace smdr::test
