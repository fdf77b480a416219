// The checker: cleaning, the date, time and duration checks, the log lines
// byte for byte in Windows-1250, and the values handed to StoreCall.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "calls/check_and_store.h"
#include "calls/number_cleaning.h"
#include "driver/module_state.h"
#include "date_fields.h"
#include "fake_clock.h"
#include "fake_host.h"
#include "platform/date_time.h"

namespace smdr {
namespace {

struct Stored {
  int year, month, day, hour, minute;
  int durationSeconds;
  std::string extension;
  int pulses;
  std::string dialedNumber;
};

struct CheckCase {
  const char* name;
  const char* date;
  const char* time;
  const char* duration;
  std::string extension;
  const char* pulses;
  std::string dialedNumber;
  int zeroStrip;
  std::vector<std::string> logs;
  std::optional<Stored> stored;
};

#define ACCEPTED "Primljeno je - Razgovor sa broja "
#define WRONG "Primljeno je - Razgovor s pogre\x9Anim "
#define START ", po\xE8" "etak "
const char* const kNotStored = "Razgovor nije spremljen - nema impulsa";

const CheckCase kCases[] = {
    {"a plain call", "05/03/07", "14:07", "00:02'31", "201", "00012", "0123456", 0,
     {ACCEPTED "201, pozvano 0123456, impulsi 12" START "05.03.2007. 14:07, trajanje 00:02:31"},
     Stored{2007, 3, 5, 14, 7, 151, "201", 12, "0123456"}},
    {"2000 is a leap year", "29/02/00", "00:00", "00:00'09", "1", "", "2", 0,
     {ACCEPTED "1, pozvano 2, impulsi 0" START "29.02.2000. 00:00, trajanje 00:00:09"},
     Stored{2000, 2, 29, 0, 0, 9, "1", 0, "2"}},
    {"2001 is not", "29/02/01", "10:00", "00:00'09", "201", "3", "99", 0,
     {WRONG "datumom (29.02.2001), sa broja 201, pozvano 99, impulsi 3"}, std::nullopt},
    {"April has 30 days", "31/04/07", "10:00", "00:00'09", "201", "3", "99", 0,
     {WRONG "datumom (31.04.2007), sa broja 201, pozvano 99, impulsi 3"}, std::nullopt},
    {"day zero", "00/01/07", "10:00", "00:00'09", "201", "3", "99", 0,
     {WRONG "datumom (00.01.2007), sa broja 201, pozvano 99, impulsi 3"}, std::nullopt},
    {"month first under a day-first layout", "12/31/08", "10:00", "00:00'09", "201", "3", "99", 0,
     {WRONG "datumom (12.31.2008), sa broja 201, pozvano 99, impulsi 3"}, std::nullopt},
    {"year 49 is 2049", "31/12/49", "23:59", "00:00'01", "201", "", "99", 0,
     {ACCEPTED "201, pozvano 99, impulsi 0" START "31.12.2049. 23:59, trajanje 00:00:01"},
     Stored{2049, 12, 31, 23, 59, 1, "201", 0, "99"}},
    {"year 50 is 1950", "01/01/50", "00:01", "00:00'01", "201", "", "99", 0,
     {ACCEPTED "201, pozvano 99, impulsi 0" START "01.01.1950. 00:01, trajanje 00:00:01"},
     Stored{1950, 1, 1, 0, 1, 1, "201", 0, "99"}},
    {"hour 24", "05/03/07", "24:00", "00:00'09", "201", "3", "99", 0,
     {WRONG "vremenom (24:00), sa broja 201, pozvano 99, impulsi 3"}, std::nullopt},
    {"minute 60", "05/03/07", "12:60", "00:00'09", "201", "3", "99", 0,
     {WRONG "vremenom (12:60), sa broja 201, pozvano 99, impulsi 3"}, std::nullopt},
    {"negative seconds", "05/03/07", "12:00", "00:00'-1", "201", "3", "99", 0,
     {WRONG "trajanjem 00:00:-1), sa broja 201, pozvano 99, impulsi 3"}, std::nullopt},
    {"negative minutes", "05/03/07", "12:00", "00:-5'00", "201", "3", "99", 0,
     {WRONG "trajanjem 00:-5:00), sa broja 201, pozvano 99, impulsi 3"}, std::nullopt},
    {"negative hours", "05/03/07", "12:00", "-1:00'00", "201", "3", "99", 0,
     {WRONG "trajanjem -1:00:00), sa broja 201, pozvano 99, impulsi 3"}, std::nullopt},
    {"60 seconds", "05/03/07", "12:00", "00:00'60", "201", "3", "99", 0,
     {WRONG "trajanjem 00:00:60), sa broja 201, pozvano 99, impulsi 3"}, std::nullopt},
    {"60 minutes", "05/03/07", "12:00", "00:60'00", "201", "3", "99", 0,
     {WRONG "trajanjem 00:60:00), sa broja 201, pozvano 99, impulsi 3"}, std::nullopt},
    {"59:59 and 99 hours are possible", "05/03/07", "12:00", "99:59'59", "201", "", "99", 0,
     {ACCEPTED "201, pozvano 99, impulsi 0" START "05.03.2007. 12:00, trajanje 99:59:59"},
     Stored{2007, 3, 5, 12, 0, 99 * 3600 + 59 * 60 + 59, "201", 0, "99"}},
    {"no pulses and no duration", "05/03/07", "12:00", "00:00'00", "201", "", "99", 0,
     {ACCEPTED "201, pozvano 99, impulsi 0" START "05.03.2007. 12:00, trajanje 00:00:00", kNotStored},
     std::nullopt},
    {"pulses without a duration", "05/03/07", "12:00", "00:00'00", "201", "00001", "99", 0,
     {ACCEPTED "201, pozvano 99, impulsi 1" START "05.03.2007. 12:00, trajanje 00:00:00"},
     Stored{2007, 3, 5, 12, 0, 0, "201", 1, "99"}},
    {"negative pulses count", "05/03/07", "12:00", "00:00'00", "201", "-3", "99", 0,
     {ACCEPTED "201, pozvano 99, impulsi -3" START "05.03.2007. 12:00, trajanje 00:00:00"},
     Stored{2007, 3, 5, 12, 0, 0, "201", -3, "99"}},
    {"pulses saturate", "05/03/07", "12:00", "00:00'01", "201", "99999999999999999999999", "99", 0,
     {ACCEPTED "201, pozvano 99, impulsi 2147483647" START "05.03.2007. 12:00, trajanje 00:00:01"},
     Stored{2007, 3, 5, 12, 0, 1, "201", 2147483647, "99"}},
    {"two zeros stripped", "05/03/07", "12:00", "00:00'01", "201", "1", "000385", 2,
     {ACCEPTED "201, pozvano 0385, impulsi 1" START "05.03.2007. 12:00, trajanje 00:00:01"},
     Stored{2007, 3, 5, 12, 0, 1, "201", 1, "0385"}},
    {"no zeros to strip", "05/03/07", "12:00", "00:00'01", "201", "1", "385", 2,
     {ACCEPTED "201, pozvano 385, impulsi 1" START "05.03.2007. 12:00, trajanje 00:00:01"},
     Stored{2007, 3, 5, 12, 0, 1, "201", 1, "385"}},
    {"all zeros stripped", "05/03/07", "12:00", "00:00'01", "201", "1", "00", 5,
     {ACCEPTED "201, pozvano , impulsi 1" START "05.03.2007. 12:00, trajanje 00:00:01"},
     Stored{2007, 3, 5, 12, 0, 1, "201", 1, ""}},
    {"negative count strips nothing", "05/03/07", "12:00", "00:00'01", "201", "1", "0012", -1,
     {ACCEPTED "201, pozvano 0012, impulsi 1" START "05.03.2007. 12:00, trajanje 00:00:01"},
     Stored{2007, 3, 5, 12, 0, 1, "201", 1, "0012"}},
    {"blanks trimmed before zeros", "05/03/07", "12:00", "00:00'01", " 201", "1", "\t0012", 2,
     {ACCEPTED "201, pozvano 12, impulsi 1" START "05.03.2007. 12:00, trajanje 00:00:01"},
     Stored{2007, 3, 5, 12, 0, 1, "201", 1, "12"}},
    {"high bytes are blanks", "05/03/07", "12:00", "00:00'01", "\x9A" "201", "1", "   ", 0,
     {ACCEPTED "201, pozvano , impulsi 1" START "05.03.2007. 12:00, trajanje 00:00:01"},
     Stored{2007, 3, 5, 12, 0, 1, "201", 1, ""}},
};

static void Copy(char* field, const std::string& text) {
  std::memcpy(field, text.c_str(), text.size() + 1);
}

TEST(CheckAndStoreCallTest, LogsAndHandsOver) {
  for (const CheckCase& c : kCases) {
    SCOPED_TRACE(c.name);
    test::ResetFakeClock();
    test::FakeHost host;
    CallRecord record{};
    Copy(record.date, c.date);
    Copy(record.time, c.time);
    Copy(record.duration, c.duration);
    Copy(record.extension, c.extension);
    Copy(record.pulses, c.pulses);
    Copy(record.dialedNumber, c.dialedNumber);
    zeroStripCount = c.zeroStrip;
    CheckAndStoreCall(*host.context(), record);

    std::vector<std::string> logs;
    for (const std::string& log : host.LogTexts()) logs.push_back(test::Printable(log));
    std::vector<std::string> expectedLogs;
    for (const std::string& log : c.logs) expectedLogs.push_back(test::Printable(log));
    EXPECT_EQ(logs, expectedLogs);
    // Every line of one check carries the time the check began.
    for (const test::SlotCall& call : host.calls) {
      if (call.slot != test::Slot::kLogMessage) continue;
      EXPECT_EQ(call.timestamp.value, test::FakeTimeOfTake(0).value);
      EXPECT_EQ(call.timestamp.status, 0);
    }
    EXPECT_EQ(test::TheFakeClock().takes, 1);

    const std::vector<test::StoredCall> stored = host.StoredCalls();
    if (!c.stored) {
      EXPECT_TRUE(stored.empty());
      continue;
    }
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(host.SlotOrder().back(), test::Slot::kStoreCall) << "stored after its log line";
    const test::StoredCall& s = stored[0];
    const Stored& e = *c.stored;
    EXPECT_EQ(s.callKind, 105);
    EXPECT_EQ(s.reserved1, 0);
    EXPECT_EQ(s.reserved2, 0);
    EXPECT_EQ(s.callDate.status, 0);
    EXPECT_EQ(s.callStart.status, 0);
    EXPECT_EQ(s.duration.status, 0);
    const DateTimeFields date = test::FieldsOf(s.callDate);
    EXPECT_EQ(date.year, e.year);
    EXPECT_EQ(date.month, e.month);
    EXPECT_EQ(date.day, e.day);
    EXPECT_EQ(s.callDate.value, std::floor(s.callDate.value)) << "the date is at 00:00:00";
    const DateTimeFields start = test::FieldsOf(s.callStart);
    EXPECT_EQ(start.year * 10000 + start.month * 100 + start.day, e.year * 10000 + e.month * 100 + e.day);
    EXPECT_EQ(start.hour, e.hour);
    EXPECT_EQ(start.minute, e.minute);
    EXPECT_EQ(start.second, 0);
    EXPECT_NEAR(s.duration.value * 86400.0, e.durationSeconds, 1e-6);
    EXPECT_EQ(s.extension, e.extension);
    EXPECT_EQ(s.pulses, e.pulses);
    EXPECT_EQ(s.dialedNumber, e.dialedNumber);
  }
  zeroStripCount = 0;
}

TEST(CheckAndStoreCallTest, DayCountsAreTheHostsOwn) {
  test::FakeHost host;
  CallRecord record{};
  Copy(record.date, "05/03/07");
  Copy(record.time, "14:07");
  Copy(record.duration, "01:02'31");
  Copy(record.extension, "201");
  Copy(record.pulses, "1");
  Copy(record.dialedNumber, "99");
  CheckAndStoreCall(*host.context(), record);
  ASSERT_EQ(host.StoredCalls().size(), 1u);
  const test::StoredCall s = host.StoredCalls()[0];
  EXPECT_DOUBLE_EQ(s.callDate.value, 39146.0);  // days since 30 December 1899
  EXPECT_DOUBLE_EQ(s.callStart.value, 39146.0 + (14 * 60 + 7) / 1440.0);
  EXPECT_DOUBLE_EQ(s.duration.value, 1 / 24.0 + 2 / 1440.0 + 31 / 86400.0);
}

TEST(NumberCleaningTest, TrimLeadingBlanks) {
  const struct {
    std::string text;
    std::string trimmed;
  } cases[] = {
      {" 201", "201"},   {"201", "201"},       {"   ", ""},       {"", ""},
      {"\x01\x20x", "x"}, {"\x80\xFFx y", "x y"}, {"x\x9A", "x\x9A"}, {"\x7F" "1", "\x7F" "1"},
  };
  for (const auto& c : cases) {
    char text[64];
    Copy(text, c.text);
    TrimLeadingBlanks(text);
    EXPECT_EQ(std::string(text), c.trimmed) << test::Printable(c.text);
  }
}

}  // namespace
}  // namespace smdr
