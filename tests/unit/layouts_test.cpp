// The eight layouts: which lines fit and what each writes to the record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_host.h"
#include "smdr/layouts.h"

namespace smdr {
namespace {

using Parser = int (*)(const HostContext&, LineReader&, CallRecord&);

// Expected text of each record field. In a row that must fit, an absent value is written as "",
// because a null date has a meaning of its own.
struct Fields {
  const char* date;
  const char* time;
  const char* extension;
  const char* dialedNumber;
  const char* duration;
  const char* pulses;
};

// All pointers are null, and the test recognises a dropped line by the null date alone.
constexpr Fields kDropped{};

// One line of input for one parser. The first two members are filled together by the macros below.
struct LayoutCase {
  const char* layout;
  Parser parser;
  const char* line;
  Fields expected;  // kDropped when the line must not fit
};

// Expands to two initializers, the name for the trace and the parser, so that the two cannot drift
// apart in a row. The rows for this parser show that tokens before the first date are passed over,
// but that date is binding: when "header" follows it instead of a time, a second date later in the
// line does not rescue the line.
#define V1 "V1", ParseLayoutV1
// Here a 12-hour time is accepted and stored in 24-hour form. The extension loses its leading X
// and needs at least two characters after it: "X20" gives "20", while "X2" drops the line.
#define V2 "V2", ParseLayoutV2
// Day and month change places and the first separator becomes a slash, but the second is kept:
// "12-31/08" is stored as "31/12-08".
#define V21 "V21", ParseLayoutV21
// Also exchanges day and month, yet writes both separators as slashes, so "12-31/08" becomes
// "31/12/08".
#define V5 "V5", ParseLayoutV5
// Pulses are optional and must have five characters to count: "000123" is cut to "00012", while
// "0012" leaves the field empty. INCOMING in capitals drops the line unless the dialled token
// starts with it.
#define V3 "V3", ParseLayoutV3
// Exchanges day and month with slashes throughout. Unlike the layout above, it keeps a short pulse
// token such as "0012".
#define V4 "V4", ParseLayoutV4
// Requires an M'SS token before the duration. The marker <I> is accepted only at the start of the
// dialled token, and pulses stay empty even when a number follows.
#define VA "VA", ParseLayoutVA
// The duration must directly follow the dialled token, so a line with an M'SS token in between is
// dropped.
#define VB "VB", ParseLayoutVB

// Filler tokens, written x, y, z here, are skipped by position without being examined. That is why
// a filler that looks like a date does not restart the match.
const LayoutCase kCases[] = {
    // 1 and 5: date time . . . extension dialled duration pulses
    {V1, "01/02/08 10:15 x y z 201 099 00:02'15 3", {"01/02/08", "10:15", "201", "099", "00:02'15", "3"}},
    {V1, "01/02/08 10:15AM x y z 201 099 00:02'15 3", kDropped},  // no 12-hour times
    {V1, "01/02/08 10:15 x y z 201 099 00:02'15", kDropped},      // pulses may not be absent
    {V1, "01/02/08 10:15 x y z 201 099 00:02:15 3", kDropped},
    {V1, "01/02/08 10:15 x y z 201 099 00:02'15 3 trailing 77", {"01/02/08", "10:15", "201", "099", "00:02'15", "3"}},
    {V1, "12/31/08 10:15 01/01/01 y z 201 099 00:02'15 3", {"12/31/08", "10:15", "201", "099", "00:02'15", "3"}},
    {V1, "page 05/03/07 header 01/02/08 10:15 x y z 201 099 00:02'15 3", kDropped},
    {V1, "Date Time Trunk Ext Number Duration Pulses", kDropped},
    {V1, "  noise 01/02/08 10:15 x y z 201 099 00:02'15 3", {"01/02/08", "10:15", "201", "099", "00:02'15", "3"}},
    {V5, "02/01/08 10:15 x y z 201 099 00:02'15 3", {"01/02/08", "10:15", "201", "099", "00:02'15", "3"}},
    {V5, "12-31/08 10:15 x y z 201 099 00:02'15 3", {"31/12/08", "10:15", "201", "099", "00:02'15", "3"}},
    {V5, "02/01/08 10:15PM x y z 201 099 00:02'15 3", kDropped},
    // 2 and 21: date time . Xextension . dialled duration pulses
    {V2, "01/02/08 07:30PM x X201 y 099 00:02'15 3", {"01/02/08", "19:30", "201", "099", "00:02'15", "3"}},
    {V2, "01/02/08 07:30PM x X2 y 099 00:02'15 3", kDropped},
    {V2, "01/02/08 12:05AM x X20 y 099 00:02'15 3", {"01/02/08", "00:05", "20", "099", "00:02'15", "3"}},
    {V2, "01/02/08 12:05PM x X201 y 099 00:02'15 3", {"01/02/08", "12:05", "201", "099", "00:02'15", "3"}},
    {V2, "01/02/08 07:30 x X201 y 099 00:02'15", kDropped},
    {V21, "02/01/08 07:30 x X201 y 099 00:02'15 3", {"01/02/08", "07:30", "201", "099", "00:02'15", "3"}},
    {V21, "12-31/08 07:30 x X201 y 099 00:02'15 3", {"31/12-08", "07:30", "201", "099", "00:02'15", "3"}},
    // 3 and 4: date time extension . dialled duration [pulses]
    {V3, "01/02/08 10:15 201 x 0123456 00:02'15 000123", {"01/02/08", "10:15", "201", "0123456", "00:02'15", "00012"}},
    {V3, "01/02/08 10:15 201 x 0123456 00:02'15 0012", {"01/02/08", "10:15", "201", "0123456", "00:02'15", ""}},
    {V3, "01/02/08 10:15 201 x 0123456 00:02'15", {"01/02/08", "10:15", "201", "0123456", "00:02'15", ""}},
    {V3, "01/02/08 10:15 20 x 0123456 00:02'15 00012", kDropped},
    {V3, "01/02/08 10:15 201 x 0INCOMING 00:02'15 00012", kDropped},
    {V3, "01/02/08 10:15 201 x INCOMING12 00:02'15 00012", {"01/02/08", "10:15", "201", "INCOMING12", "00:02'15", "00012"}},
    {V3, "01/02/08 10:15 201 x 0incoming 00:02'15 00012", {"01/02/08", "10:15", "201", "0incoming", "00:02'15", "00012"}},
    {V3, "04-15/19 10:15 201 x 099 00:02'15", {"04-15/19", "10:15", "201", "099", "00:02'15", ""}},
    {V3, "01/02/08 10:15 201 x", kDropped},
    {V4, "04/15/19 01:05PM 201 x 099 00:02'15 0012", {"15/04/19", "13:05", "201", "099", "00:02'15", "0012"}},
    {V4, "04-15/19 10:15 201 x 099 00:02'15 000123", {"15/04/19", "10:15", "201", "099", "00:02'15", "00012"}},
    {V4, "04/15/19 10:15 201 x 099 00:02'15", {"15/04/19", "10:15", "201", "099", "00:02'15", ""}},
    {V4, "04/15/19 10:15 201 x 12INCOMING 00:02'15 1", kDropped},
    // A (and C) and B: date time extension . dialled [M'SS] duration
    {VA, "01/02/08 10:15 201 x 0123 2'15 00:02'15", {"01/02/08", "10:15", "201", "0123", "00:02'15", ""}},
    {VA, "01/02/08 10:15 201 x 0123 00:02'15", kDropped},
    {VA, "01/02/08 10:15 201 x 0123 22'1 00:02'15", kDropped},
    {VA, "01/02/08 10:15 201 x 0123 2'155 00:02'15", kDropped},
    {VA, "01/02/08 10:15 201 x 123<I> 2'15 00:02'15", kDropped},
    {VA, "01/02/08 10:15 201 x <I>123 2'15 00:02'15 99", {"01/02/08", "10:15", "201", "<I>123", "00:02'15", ""}},
    {VB, "01/02/08 10:15 201 x 0123 00:02'15 7", {"01/02/08", "10:15", "201", "0123", "00:02'15", ""}},
    {VB, "01/02/08 10:15 201 x 0123 2'15 00:02'15", kDropped},
    {VB, "01/02/08 10:15 201 x 12<I>3 00:02'15", kDropped},
    {VB, "04-15/19 09:40AM 201 x 0123 00:02'15", {"04-15/19", "09:40", "201", "0123", "00:02'15", ""}},
};

// The field name goes into the message because every failure is reported from this one line.
static void ExpectField(const char* name, const char* actual, const char* expected) {
  EXPECT_STREQ(actual, expected) << "field " << name;
}

TEST(LayoutTest, LinesFitOrAreDropped) {
  for (const LayoutCase& c : kCases) {
    SCOPED_TRACE(std::string(c.layout) + ": " + c.line);
    test::FakeHost host;
    // The line end is needed, since unfinished text is not delivered as a line.
    host.Feed(std::string(c.line) + "\r\n");
    LineReader reader;
    ResetLineReader(reader);
    CallRecord record;
    std::memset(&record, '#', sizeof record);  // no field may keep old bytes
    const int result = c.parser(*host.context(), reader, record);
    if (c.expected.date == nullptr) {
      // A parser that drops a line goes on to read the next one. There is none, so the host's stop
      // comes back, and that result is the sign of a drop.
      EXPECT_EQ(result, kStopped) << "the line should have been dropped";
      continue;
    }
    // The fields mean something only after a parsed call, so a mismatch ends the whole test here.
    ASSERT_EQ(result, kParsedCall);
    ExpectField("date", record.date, c.expected.date);
    ExpectField("time", record.time, c.expected.time);
    ExpectField("extension", record.extension, c.expected.extension);
    ExpectField("dialedNumber", record.dialedNumber, c.expected.dialedNumber);
    ExpectField("duration", record.duration, c.expected.duration);
    ExpectField("pulses", record.pulses, c.expected.pulses);
  }
}

TEST(LayoutTest, DroppedLineBeforeAnAcceptedOneLeavesNothingBehind) {
  test::FakeHost host;
  // Date, extension and dialled number of this line are readable before "00:00:00" fails as a
  // duration. One parser call then covers both lines, and values such as "999" must not survive
  // into the record.
  host.Feed("09/09/09 23:59 t t t 999 555 00:00:00 1\r\n"  // fails at the duration
            "01/02/08 10:15 x y z 201 099 00:02'15 3\r\n");
  LineReader reader;
  ResetLineReader(reader);
  CallRecord record{};
  ASSERT_EQ(ParseLayoutV1(*host.context(), reader, record), kParsedCall);
  EXPECT_STREQ(record.date, "01/02/08");
  EXPECT_STREQ(record.extension, "201");
  EXPECT_STREQ(record.dialedNumber, "099");
}

TEST(LayoutTest, ReadResultsReachTheCaller) {
  // Only the stop value keeps its own result; 5 and -1 both arrive as kReadFailed.
  for (const int32_t failure : {5, -1, SMDR_IO_STOP}) {
    test::FakeHost host;
    // No line end, so the failure strikes while ten or more bytes are already framed.
    host.Feed("01/02/08 10:15 x y");
    host.FeedReadResult(failure);
    LineReader reader;
    ResetLineReader(reader);
    CallRecord record{};
    EXPECT_EQ(ParseLayoutV3(*host.context(), reader, record),
              failure == SMDR_IO_STOP ? kStopped : kReadFailed);
    EXPECT_EQ(reader.length, 0) << "a failed read forgets the partly framed line";
  }
}

}  // namespace
}  // namespace smdr
