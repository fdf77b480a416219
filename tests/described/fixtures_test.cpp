// Every description with a fixture reads it exactly: the shipped library
// (layouts/NAME.toml with tests/layouts/NAME.smdr and NAME.expected.csv) and
// the synthetic descriptions of these tests (tests/described/NAME.*). The
// module's own objects run over the fixture with the clock at
// 2026-12-25 12:00:00, for the dates printed without a year.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "date_fields.h"
#include "description/description_reader.h"
#include "fake_clock.h"
#include "module_host.h"
#include "platform/date_time.h"

namespace smdr::test {
namespace {

namespace fs = std::filesystem;

// The paths of one fixture, built from one stem: regex-office gives regex-office.toml,
// regex-office.smdr and regex-office.expected.csv. PairsIn has seen the fixture on disk, while the
// other two are composed names that may not exist; ExpectFixtureRead finds that out.
struct FixturePair {
  std::string name;
  fs::path description;
  fs::path fixture;
  fs::path expected;
};

// The .smdr files decide what is paired, so a description without a fixture does not show up here.
// A fixtures directory that does not exist gives an empty list instead of an exception.
std::vector<FixturePair> PairsIn(const fs::path& fixtures, const fs::path& descriptions) {
  std::vector<FixturePair> pairs;
  std::error_code ec;
  if (!fs::is_directory(fixtures, ec)) return pairs;
  for (const fs::directory_entry& entry : fs::directory_iterator(fixtures)) {
    if (entry.path().extension() != ".smdr") continue;
    const std::string name = entry.path().stem().string();
    pairs.push_back({name, descriptions / (name + ".toml"), entry.path(), fixtures / (name + ".expected.csv")});
  }
  // directory_iterator gives entries in no set order; sorting by name makes the pairs run in the
  // same order everywhere.
  std::sort(pairs.begin(), pairs.end(), [](const FixturePair& a, const FixturePair& b) { return a.name < b.name; });
  return pairs;
}

// Binary mode keeps CR, LF and bytes above 127 as they are in the file, since the module has to
// see the line ends as recorded. A file that cannot be opened reads as an empty string.
std::string ReadWhole(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

struct Expected {
  std::vector<std::string> calls;     // the CSV rows
  std::vector<std::string> rejected;  // "LINE,REASON"
};

// The first line that is not empty must be the header and is consumed even when it differs. Later
// lines are calls until "# rejected" switches the target for the rest of the file.
Expected ReadExpected(const fs::path& path) {
  Expected expected;
  std::istringstream lines(ReadWhole(path));
  std::string line;
  bool header = true;
  bool rejected = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (header) {
      EXPECT_EQ(line, "date,start,duration_s,extension,dialled,direction,trunk,caller,account,pulses,cost_cents")
          << path;
      header = false;
      continue;
    }
    if (line == "# rejected") {
      rejected = true;
      continue;
    }
    (rejected ? expected.rejected : expected.calls).push_back(line);
  }
  return expected;
}

const char* DirectionOf(int32_t callKind) {
  switch (callKind) {
    case SMDR_STORE_CALL_KIND: return "outgoing";
    case SMDR_CALL_KIND_INCOMING: return "incoming";
    case SMDR_CALL_KIND_INTERNAL: return "internal";
    case SMDR_CALL_KIND_TRANSFER: return "transfer";
  }
  return "unknown";
}

// Builds one CSV row in the column order of the header that ReadExpected checks, so a call can be
// compared as plain text.
std::string Row(const HandedCall& call, bool readsPulses) {
  const DateTimeFields date = FieldsOf(call.callDate);
  const DateTimeFields start = FieldsOf(call.callStart);
  char text[96];
  // The duration is a fraction of a day, so adding 0.5 before the cut to whole seconds absorbs
  // rounding: 1:02:03 may come back as 3722.9999 and still prints 3723.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d,%02d:%02d:%02d,%lld,", date.year, date.month, date.day, start.hour,
                start.minute, start.second, static_cast<long long>(call.duration.value * 86400.0 + 0.5));
  std::string row = text;
  row += call.extension + "," + call.dialled + "," + DirectionOf(call.callKind) + "," + call.trunk + "," +
         call.caller + "," + call.account + ",";
  // A count of 0 looks the same whether it was printed or the layout has no pulses, so the
  // description decides whether the column is filled or left blank.
  if (readsPulses) row += std::to_string(call.pulses);
  row += ",";
  // A negative value marks a call without a cost and leaves the column blank, while a cost of 0 is
  // printed.
  if (call.reserved1 >= 0) row += std::to_string(call.reserved1);
  return row;
}

// A failed ASSERT returns from this function alone, so the caller's loop still goes on to the next
// pair, and the trace names the pair in each failure.
void ExpectFixtureRead(const FixturePair& pair) {
  SCOPED_TRACE(pair.name);
  const described::DescriptionLoad load = described::ReadDescriptionFile(pair.description.string());
  ASSERT_TRUE(load.description) << load.error;
  EXPECT_EQ(load.description->name, pair.name) << "a description's name is its file's name";
  ASSERT_TRUE(fs::exists(pair.expected)) << pair.expected;
  const Expected expected = ReadExpected(pair.expected);

  // Set again for each pair, so no fixture depends on a clock left by an earlier one.
  StartFakeClockAt(MakeDateTime(2026, 12, 25, 12, 0, 0));
  ModuleHost host;
  host.versionSetting = pair.description.string();
  host.input = ReadWhole(pair.fixture);
  EXPECT_EQ(host.Run(), 0);
  ASSERT_FALSE(host.logs.empty());
  EXPECT_EQ(host.logs.front(), "SMDR opis " + pair.name + " (" + pair.description.string() + ")");

  std::vector<std::string> calls;
  for (const HandedCall& call : host.calls) calls.push_back(Row(call, load.description->Reads(described::Field::kPulses)));
  // Whole lists are compared, so a missing, extra or reordered call fails as well as a wrong
  // field.
  EXPECT_EQ(calls, expected.calls);
  std::vector<std::string> rejected;
  for (const RefusedLine& line : host.refused) rejected.push_back(std::to_string(line.line) + "," + line.reason);
  EXPECT_EQ(rejected, expected.rejected);
}

TEST(DescribedFixtures, EverySyntheticDescriptionReadsItsFixtureExactly) {
  // The synthetic descriptions lie beside their fixtures, hence the same directory twice.
  const std::vector<FixturePair> pairs = PairsIn(SMDR_DESCRIBED_TEST_DIR, SMDR_DESCRIBED_TEST_DIR);
  // One per feature of the format: regex, columns, continuation, ditto,
  // 12-hour times with a date without its year, minutes and tenths.
  ASSERT_GE(pairs.size(), 6u);
  for (const FixturePair& pair : pairs) ExpectFixtureRead(pair);
}

TEST(DescribedFixtures, EveryShippedDescriptionReadsItsFixtureExactly) {
  const std::vector<FixturePair> pairs = PairsIn(SMDR_LAYOUT_FIXTURES_DIR, SMDR_LAYOUTS_DIR);
  // Goes from fixture to description; the loop below goes the other way and catches a .toml that
  // has no .smdr.
  for (const FixturePair& pair : pairs) ExpectFixtureRead(pair);
  // A shipped description without a fixture is untested.
  std::error_code ec;
  if (!fs::is_directory(SMDR_LAYOUTS_DIR, ec)) return;
  for (const fs::directory_entry& entry : fs::directory_iterator(SMDR_LAYOUTS_DIR)) {
    if (entry.path().extension() != ".toml") continue;
    EXPECT_TRUE(fs::exists(fs::path(SMDR_LAYOUT_FIXTURES_DIR) / (entry.path().stem().string() + ".smdr")))
        << entry.path() << " has no fixture in tests/layouts/";
  }
}

}  // namespace
}  // namespace smdr::test
