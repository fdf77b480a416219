// A record's texts read as a call: the date, start and duration formats, a
// date without its year by the clock, pulses, cost, direction, and the
// impossible values refused with their reason.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "description/description_reader.h"
#include "matching/call_values.h"

namespace smdr::described {
namespace {

// The formats of one layout description. The defaults form a layout that loads, so a test sets
// just the member it is about. An empty `date` means a layout without dates, and an empty
// `direction` selects the map that Describe supplies.
struct Formats {
  std::string date = "DD/MM/YYYY";
  std::string start = "HH:MM";
  std::string duration = "H:MM:SS";
  std::string extra;  // more of [fields]
  std::string direction;
};

// Builds a description as text and loads it through ReadDescriptionText, so the formats pass
// through the same reader as a description file's text. The regex has one single-character group
// for each field and serves only to name the fields, since the tests set the record's texts
// themselves.
std::unique_ptr<Description> Describe(const Formats& formats) {
  // Without a date format the date group is left out of the regex too. TextsOf gets the same
  // condition from ReadWith, so that description and record agree on whether there is a date.
  const bool dated = !formats.date.empty();
  std::string text = "name = \"formats\"\ntitle = \"t\"\n[record]\nregex = '";
  if (dated) text += "(?<date>.)";
  text += "(?<start>.)(?<duration>.)(?<extension>.)(?<dialled>.)(?<pulses>.)(?<cost>.)(?<direction>.)'\n";
  const auto quoted = [](const std::string& format) {
    std::string quotedText = "\"";
    // A double quote inside a format has to be escaped or it would end the quoted value early: the
    // duration format HH:MM'SS" is written as "HH:MM'SS\"". No other character is escaped, so a
    // format with a backslash would need more here.
    for (const char c : format) quotedText += c == '"' ? std::string("\\\"") : std::string(1, c);
    return quotedText + "\"";
  };
  // `extra` has to come directly after these lines, before the next section header, so that a line
  // such as cost = 2 still belongs to [fields].
  text += "[fields]\ndate = " + quoted(formats.date) + "\nstart = " + quoted(formats.start) + "\nduration = " +
          quoted(formats.duration) + "\n" + formats.extra;
  // A given `direction` replaces the whole section, so it must bring its own [direction] header
  // and its own map.
  text += formats.direction.empty() ? "[direction]\nmap = { \"I\" = \"incoming\", \"N\" = \"internal\" }\n"
                                    : formats.direction;
  DescriptionLoad load = ReadDescriptionText(text, "formats.toml");
  // A description that does not load is reported with the reader's own error text.
  EXPECT_TRUE(load.description) << load.error;
  return std::move(load.description);
}

// The printed texts of one record. The defaults read as a valid outgoing call; the empty pulses,
// cost and direction are accepted as not printed, giving 0 pulses, a cost of -1 and the default
// direction.
struct Texts {
  std::string date = "14/12/2026";
  std::string start = "09:05";
  std::string duration = "0:01:00";
  std::string extension = "201";
  std::string dialled = "0312345678";
  std::string pulses;
  std::string cost;
  std::string direction;
};

// Clears the record first because the fields not set below, such as those behind trunk, caller and
// account, must not carry leftovers. The date is set only for a layout that has one.
RecordTexts TextsOf(const Texts& t, bool dated) {
  RecordTexts texts;
  texts.Clear();
  if (dated) texts.Set(Field::kDate, t.date);
  texts.Set(Field::kStart, t.start);
  texts.Set(Field::kDuration, t.duration);
  texts.Set(Field::kExtension, t.extension);
  texts.Set(Field::kDialled, t.dialled);
  texts.Set(Field::kPulses, t.pulses);
  texts.Set(Field::kCost, t.cost);
  texts.Set(Field::kDirection, t.direction);
  return texts;
}

// A fixed clock at noon on 25 December 2026, so that results for dates without a year do not
// depend on the day the tests run. Tomorrow is then 26 December, the last day still taken as this
// year's.
const DateTimeFields kChristmas{2026, 12, 25, 12, 0, 0};

struct Read {
  CallVerdict verdict;
  CallValues values;
};

// Loads a fresh description, fills a record and reads it in one go. Tests that need to look at the
// extension or the dialled number cannot use this, because those views are emptied before the
// return.
Read ReadWith(const Formats& formats, const Texts& texts, const DateTimeFields& now = kChristmas, int zeroStrip = 0) {
  const std::unique_ptr<Description> description = Describe(formats);
  const RecordTexts record = TextsOf(texts, !formats.date.empty());
  Read read{};
  read.verdict = ReadCallValues(*description, record, now, zeroStrip, read.values);
  // The views point into `record`, which ends here: keep what the tests need.
  read.values.extension = {};
  read.values.dialled = {};
  read.values.trunk = read.values.caller = read.values.account = {};
  return read;
}

// One date text under one format and one clock. Year, month and day are compared for wrong dates
// as well as for calls; in kNotACall rows they are unused zeros.
struct DateCase {
  const char* format;
  const char* text;
  DateTimeFields now;
  CallVerdict verdict;
  int year, month, day;
};

// Two-digit years fall into two centuries: 49 is 2049 and 99 is 1999. Single-letter D and M accept
// a blank-padded digit, and English month names match in lower case, while "Dez" is no month at
// all. For a date without a year the choice goes back one year at most: 29 February read in March
// 2029 becomes 2028, but read at Christmas 2026 it ends at 2025 and is refused, although 2024 had
// that day.
TEST(CallValues, DatesInEveryOrderWithAndWithoutTheirYear) {
  const DateCase cases[] = {
      {"DD/MM/YY", "14/12/26", kChristmas, CallVerdict::kCall, 2026, 12, 14},
      {"MM/DD/YY", "12/14/26", kChristmas, CallVerdict::kCall, 2026, 12, 14},
      {"YY/MM/DD", "99/12/31", kChristmas, CallVerdict::kCall, 1999, 12, 31},
      {"YY/MM/DD", "49/12/31", kChristmas, CallVerdict::kCall, 2049, 12, 31},
      {"YYYYMMDD", "20261214", kChristmas, CallVerdict::kCall, 2026, 12, 14},
      {"D.M.YYYY", "4.1.2027", kChristmas, CallVerdict::kCall, 2027, 1, 4},
      {"D.M.YYYY", " 4. 1.2027", kChristmas, CallVerdict::kCall, 2027, 1, 4},
      {"DD-MMM-YY", "14-dec-26", kChristmas, CallVerdict::kCall, 2026, 12, 14},
      {"MMM DD YYYY", "Feb 29 2024", kChristmas, CallVerdict::kCall, 2024, 2, 29},
      // Impossible dates are refused calls; texts of another shape no calls.
      {"DD/MM/YY", "32/12/26", kChristmas, CallVerdict::kWrongDate, 2026, 12, 32},
      {"MM/DD/YY", "13/01/26", kChristmas, CallVerdict::kWrongDate, 2026, 13, 1},
      {"DD/MM/YY", "31/04/26", kChristmas, CallVerdict::kWrongDate, 2026, 4, 31},
      {"DD/MM/YY", "29/02/25", kChristmas, CallVerdict::kWrongDate, 2025, 2, 29},
      {"DD/MM/YY", "00/01/26", kChristmas, CallVerdict::kWrongDate, 2026, 1, 0},
      {"DD/MM/YY", "ab/12/26", kChristmas, CallVerdict::kNotACall, 0, 0, 0},
      {"DD/MM/YY", "14/12/2026", kChristmas, CallVerdict::kNotACall, 0, 0, 0},
      {"DD-MMM-YY", "14-Dez-26", kChristmas, CallVerdict::kNotACall, 0, 0, 0},
      // No year: the latest that is not after tomorrow.
      {"DD/MM", "24/12", kChristmas, CallVerdict::kCall, 2026, 12, 24},
      {"DD/MM", "26/12", kChristmas, CallVerdict::kCall, 2026, 12, 26},
      {"DD/MM", "27/12", kChristmas, CallVerdict::kCall, 2025, 12, 27},
      {"DD/MM", "31/12", {2027, 1, 1, 0, 30, 0}, CallVerdict::kCall, 2026, 12, 31},
      {"DD/MM", "01/01", {2027, 1, 1, 0, 30, 0}, CallVerdict::kCall, 2027, 1, 1},
      {"DD/MM", "01/01", {2026, 12, 31, 23, 58, 0}, CallVerdict::kCall, 2027, 1, 1},
      {"DD/MM", "02/01", {2026, 12, 31, 23, 58, 0}, CallVerdict::kCall, 2026, 1, 2},
      {"DD/MM", "29/02", {2029, 3, 1, 8, 0, 0}, CallVerdict::kCall, 2028, 2, 29},
      {"DD/MM", "29/02", kChristmas, CallVerdict::kWrongDate, 2025, 2, 29},
  };
  for (const DateCase& c : cases) {
    Formats formats;
    formats.date = c.format;
    Texts texts;
    texts.date = c.text;
    const Read read = ReadWith(formats, texts, c.now);
    EXPECT_EQ(read.verdict, c.verdict) << c.format << " " << c.text << ": " << read.values.why;
    // Nothing was read from such a text, so the reason is checked instead; it must quote both the
    // text and the format. The date values are skipped.
    if (c.verdict == CallVerdict::kNotACall) {
      EXPECT_EQ(std::string(read.values.why), std::string("date \"") + c.text + "\" does not fit " + c.format);
      continue;
    }
    // Also reached for kWrongDate, where the impossible values must be kept as printed: "32/12/26"
    // gives 2026, 12 and 32.
    EXPECT_EQ(read.values.year, c.year) << c.format << " " << c.text;
    EXPECT_EQ(read.values.month, c.month) << c.format << " " << c.text;
    EXPECT_EQ(read.values.day, c.day) << c.format << " " << c.text;
  }
}

// For kWrongTime rows `hour` is the hour as printed; their minute and second are not compared.
struct TimeCase {
  const char* format;
  const char* text;
  CallVerdict verdict;
  int hour, minute, second;
};

// In the twelve-hour formats 12:00AM is hour 0, 12:00PM stays 12 and 01:00P becomes 13. The hour
// must be 1 to 12 there, so 13:00PM and 00:30AM are wrong times rather than being converted. The
// mark may be one letter or two, in either case, and the blank before AP in the format may be
// absent from the text; a text with no mark is no call.
TEST(CallValues, StartTimesOfTwentyFourAndTwelveHours) {
  const TimeCase cases[] = {
      {"HH:MM", "09:05", CallVerdict::kCall, 9, 5, 0},
      {"HH:MM:SS", "23:59:59", CallVerdict::kCall, 23, 59, 59},
      {"H:MM", "9:05", CallVerdict::kCall, 9, 5, 0},
      {"HHMM", "2359", CallVerdict::kCall, 23, 59, 0},
      {"HH:MMAP", "12:00AM", CallVerdict::kCall, 0, 0, 0},
      {"HH:MMAP", "12:00PM", CallVerdict::kCall, 12, 0, 0},
      {"HH:MMAP", "12:59am", CallVerdict::kCall, 0, 59, 0},
      {"HH:MMAP", "01:00P", CallVerdict::kCall, 13, 0, 0},
      {"HH:MMAP", "11:59PM", CallVerdict::kCall, 23, 59, 0},
      {"HH:MM AP", "11:59 a", CallVerdict::kCall, 11, 59, 0},
      {"HH:MM AP", "11:59PM", CallVerdict::kCall, 23, 59, 0},
      {"HH:MM:SSAP", "12:00:01AM", CallVerdict::kCall, 0, 0, 1},
      {"HH:MM", "24:00", CallVerdict::kWrongTime, 24, 0, 0},
      {"HH:MM", "12:60", CallVerdict::kWrongTime, 12, 60, 0},
      {"HH:MM:SS", "12:00:60", CallVerdict::kWrongTime, 12, 0, 60},
      {"HH:MMAP", "13:00PM", CallVerdict::kWrongTime, 13, 0, 0},
      {"HH:MMAP", "00:30AM", CallVerdict::kWrongTime, 0, 30, 0},
      {"HH:MM", "9h05", CallVerdict::kNotACall, 0, 0, 0},
      {"HH:MMAP", "09:05", CallVerdict::kNotACall, 0, 0, 0},
      {"HH:MMAP", "09:05XM", CallVerdict::kNotACall, 0, 0, 0},
  };
  for (const TimeCase& c : cases) {
    Formats formats;
    formats.start = c.format;
    Texts texts;
    texts.start = c.text;
    const Read read = ReadWith(formats, texts);
    EXPECT_EQ(read.verdict, c.verdict) << c.format << " " << c.text << ": " << read.values.why;
    // A refused row ends here, since hour, minute and second are expected only of a call. For a
    // text of another shape the verdict alone is checked.
    if (c.verdict != CallVerdict::kCall) {
      // A refused time is logged as the PBX printed its hour.
      if (c.verdict == CallVerdict::kWrongTime) {
        EXPECT_EQ(read.values.printedHour, c.hour) << c.text;
      }
      continue;
    }
    EXPECT_EQ(read.values.hour, c.hour) << c.format << " " << c.text;
    EXPECT_EQ(read.values.minute, c.minute) << c.format << " " << c.text;
    EXPECT_EQ(read.values.second, c.second) << c.format << " " << c.text;
  }
}

// `seconds` is the total and is compared for calls only. The three shown values are compared for
// refused durations too, which keep the numbers as printed: "01:61" shows 0, 1 and 61.
struct DurationCase {
  const char* format;
  const char* text;
  CallVerdict verdict;
  int64_t seconds;
  int hours, minutes, secondsShown;  // as the log line shows them
};

// The leading unit may run past its usual limit and is carried over: "75:30" in MM:SS is 75 * 60 +
// 30 = 4530 seconds, shown as 1:15:30, and 26 hours are accepted. A later unit of 60 is refused.
// The closing quote of HH:MM'SS" may be missing from the text.  In M.T, "2.7" is 2 * 60 + 7 * 6 =
// 162 seconds; in M.TT, "1.23" is 73.8 seconds and becomes 74, while "0.50" is exactly 30 and is
// not raised.
TEST(CallValues, DurationsInEveryFormat) {
  const DurationCase cases[] = {
      {"H:MM:SS", "1:02:03", CallVerdict::kCall, 3723, 1, 2, 3},
      {"H:MM:SS", "26:00:00", CallVerdict::kCall, 93600, 26, 0, 0},
      {"HH:MM:SS", "00:00:00", CallVerdict::kCall, 0, 0, 0, 0},
      {"MM:SS", "75:30", CallVerdict::kCall, 4530, 1, 15, 30},
      {"M:SS", "0:59", CallVerdict::kCall, 59, 0, 0, 59},
      {"HH:MM'SS\"", "00:02'40\"", CallVerdict::kCall, 160, 0, 2, 40},
      {"HH:MM'SS\"", "00:02'40", CallVerdict::kCall, 160, 0, 2, 40},
      {"HH:MM'SS", "01:02'03", CallVerdict::kCall, 3723, 1, 2, 3},
      {"S", "125", CallVerdict::kCall, 125, 0, 2, 5},
      {"HHMMSS", "010203", CallVerdict::kCall, 3723, 1, 2, 3},
      {"MMSS", "0230", CallVerdict::kCall, 150, 0, 2, 30},
      {"H:MM", "2:05", CallVerdict::kCall, 7500, 2, 5, 0},
      // Minutes and tenths: a tenth is six seconds; finer decimals are
      // rounded up to the next whole second.
      {"M.T", "2.7", CallVerdict::kCall, 162, 0, 2, 42},
      {"M.T", "0.0", CallVerdict::kCall, 0, 0, 0, 0},
      {"M.T", "0.1", CallVerdict::kCall, 6, 0, 0, 6},
      {"M.T", "61.5", CallVerdict::kCall, 3690, 1, 1, 30},
      {"M.TT", "1.23", CallVerdict::kCall, 74, 0, 1, 14},
      {"M.TT", "0.01", CallVerdict::kCall, 1, 0, 0, 1},
      {"M.TT", "0.50", CallVerdict::kCall, 30, 0, 0, 30},
      {"H:MM:SS", "0:00:60", CallVerdict::kWrongDuration, 0, 0, 0, 60},
      {"H:MM:SS", "0:60:00", CallVerdict::kWrongDuration, 0, 0, 60, 0},
      {"MM:SS", "01:61", CallVerdict::kWrongDuration, 0, 0, 1, 61},
      {"H:MM:SS", "1:2:3", CallVerdict::kNotACall, 0, 0, 0, 0},
      {"M.T", "2,7", CallVerdict::kNotACall, 0, 0, 0, 0},
      {"HH:MM:SS", "", CallVerdict::kNotACall, 0, 0, 0, 0},
  };
  for (const DurationCase& c : cases) {
    Formats formats;
    formats.duration = c.format;
    Texts texts;
    texts.duration = c.text;
    const Read read = ReadWith(formats, texts);
    EXPECT_EQ(read.verdict, c.verdict) << c.format << " " << c.text << ": " << read.values.why;
    if (c.verdict == CallVerdict::kNotACall) continue;
    // A refused duration has no meaningful total, so only its units are checked further down.
    if (c.verdict == CallVerdict::kCall) {
      EXPECT_EQ(read.values.durationSeconds, c.seconds) << c.format << " " << c.text;
    }
    EXPECT_EQ(read.values.hours, c.hours) << c.format << " " << c.text;
    EXPECT_EQ(read.values.minutes, c.minutes) << c.format << " " << c.text;
    EXPECT_EQ(read.values.seconds, c.secondsShown) << c.format << " " << c.text;
  }
}

// With the clock at 00:30, a start of 01:20 is fifty minutes ahead and still counts as today,
// which leaves room for a PBX clock that runs fast. 01:31 is sixty-one minutes ahead and goes to
// yesterday. The clock stands on New Year's Day so that stepping back a day must also change the
// month and the year.
TEST(CallValues, ALayoutWithoutDatesTakesTodayAndYesterdayForALaterStart) {
  Formats formats;
  formats.date = "";
  const DateTimeFields now{2027, 1, 1, 0, 30, 0};
  const struct {
    const char* start;
    int year, month, day;
  } cases[] = {{"00:10", 2027, 1, 1}, {"01:20", 2027, 1, 1}, {"01:31", 2026, 12, 31}, {"23:59", 2026, 12, 31}};
  for (const auto& c : cases) {
    Texts texts;
    texts.start = c.start;
    const Read read = ReadWith(formats, texts, now);
    ASSERT_EQ(read.verdict, CallVerdict::kCall) << c.start;
    EXPECT_EQ(read.values.year, c.year) << c.start;
    EXPECT_EQ(read.values.month, c.month) << c.start;
    EXPECT_EQ(read.values.day, c.day) << c.start;
  }
}

// Costs are compared in cents, with -1 for none printed, which keeps it apart from a call that
// cost 0. The cost setting gives the implied decimals: "0120" with cost = 2 is 120 cents, whereas
// "12" without a setting is whole units, 1200 cents. A printed decimal point works without the
// setting, as "$0.35" shows. With three decimals "1.205" is 120.5 cents and rounds up to 121,
// "1.204" down to 120.
TEST(CallValues, PulsesCostAndDirection) {
  const struct {
    const char* what;
    std::string extra;
    Texts texts;
    CallVerdict verdict;
    int pulses;
    int64_t cents;
    Direction direction;
    const char* why;
  } cases[] = {
      {"two decimals", "cost = 2\n", {.pulses = "00012", .cost = "1.20"}, CallVerdict::kCall, 12, 120,
       Direction::kOutgoing, ""},
      {"a currency and a comma", "cost = 2\n", {.cost = "EUR 1,20"}, CallVerdict::kCall, 0, 120,
       Direction::kOutgoing, ""},
      {"a sign before", "", {.cost = "$0.35"}, CallVerdict::kCall, 0, 35, Direction::kOutgoing, ""},
      {"decimals implied", "cost = 2\n", {.cost = "0120"}, CallVerdict::kCall, 0, 120, Direction::kOutgoing, ""},
      {"whole units", "", {.cost = "12"}, CallVerdict::kCall, 0, 1200, Direction::kOutgoing, ""},
      {"three decimals, half up", "cost = 3\n", {.cost = "1.205"}, CallVerdict::kCall, 0, 121,
       Direction::kOutgoing, ""},
      {"three decimals, down", "cost = 3\n", {.cost = "1.204"}, CallVerdict::kCall, 0, 120, Direction::kOutgoing, ""},
      {"no cost printed", "", {}, CallVerdict::kCall, 0, -1, Direction::kOutgoing, ""},
      {"a cost of no amount", "", {.cost = "n/a"}, CallVerdict::kNotACall, 0, -1, Direction::kOutgoing,
       "cost \"n/a\" is not an amount"},
      {"a negative cost", "", {.cost = "-1.00"}, CallVerdict::kNotACall, 0, -1, Direction::kOutgoing,
       "cost \"-1.00\" is not an amount"},
      {"a cost too large", "", {.cost = "99999999999"}, CallVerdict::kNotACall, 0, -1, Direction::kOutgoing,
       "cost \"99999999999\" is too large"},
      {"pulses of no count", "", {.pulses = "1a"}, CallVerdict::kNotACall, 0, -1, Direction::kOutgoing,
       "pulses \"1a\" is not a count"},
      {"an incoming mark", "", {.direction = "I"}, CallVerdict::kCall, 0, -1, Direction::kIncoming, ""},
      {"an internal mark", "", {.direction = "N"}, CallVerdict::kCall, 0, -1, Direction::kInternal, ""},
      {"no mark: the default", "", {.direction = ""}, CallVerdict::kCall, 0, -1, Direction::kOutgoing, ""},
      {"a mark not in the map", "", {.direction = "Z"}, CallVerdict::kNotACall, 0, -1, Direction::kOutgoing,
       "direction \"Z\" is no mark of the [direction] map"},
      {"an empty extension", "", {.extension = ""}, CallVerdict::kNotACall, 0, -1, Direction::kOutgoing,
       "the extension is empty"},
  };
  for (const auto& c : cases) {
    Formats formats;
    formats.extra = c.extra;
    const Read read = ReadWith(formats, c.texts);
    EXPECT_EQ(read.verdict, c.verdict) << c.what << ": " << read.values.why;
    // Compared for accepted calls too, whose reason must be empty.
    EXPECT_EQ(std::string(read.values.why), c.why) << c.what;
    // In refused rows the pulses, cents and direction of the table are fillers and are not
    // compared.
    if (c.verdict != CallVerdict::kCall) continue;
    EXPECT_EQ(read.values.pulses, c.pulses) << c.what;
    EXPECT_EQ(read.values.costCents, c.cents) << c.what;
    EXPECT_EQ(read.values.direction, c.direction) << c.what;
  }
  // The map's own default takes the place of outgoing when the record has no mark. The default
  // Texts leave the direction empty, so this call must come out as internal.
  Formats defaulted;
  defaulted.direction = "[direction]\nmap = { \"I\" = \"incoming\" }\ndefault = \"internal\"\n";
  EXPECT_EQ(ReadWith(defaulted, {}).values.direction, Direction::kInternal);
}

// Stripping stops at the first other digit even when more is allowed: "00312" with 5 gives "312".
// Stripping "0" leaves an empty number and the record is still a call, unlike one with an empty
// extension.
TEST(CallValues, ZeroStripTakesAtMostThatManyLeadingZeros) {
  const std::unique_ptr<Description> description = Describe({});
  const struct {
    const char* dialled;
    int strip;
    const char* expected;
  } cases[] = {{"00312", 0, "00312"}, {"00312", 1, "0312"}, {"00312", 5, "312"}, {"0", 1, ""}};
  for (const auto& c : cases) {
    Texts t;
    t.dialled = c.dialled;
    // Calls ReadCallValues directly because `values.dialled` is a view into this record, which has
    // to stay alive until the comparison below.
    const RecordTexts texts = TextsOf(t, true);
    CallValues values;
    ASSERT_EQ(ReadCallValues(*description, texts, kChristmas, c.strip, values), CallVerdict::kCall);
    EXPECT_EQ(values.dialled, c.expected) << c.dialled << " " << c.strip;
  }
}

// Makes a date-time from fields and takes it apart again. The cases sit where a carry or a leap
// rule could go wrong: the last second of a year and the first of the next, 29 February 2024, and
// 1 March 1900, which follows 28 February because 1900 was no leap year.
TEST(CallValues, FieldsOfTheClockReading) {
  const DateTimeFields cases[] = {{2026, 12, 31, 23, 59, 59}, {2027, 1, 1, 0, 0, 0}, {2024, 2, 29, 12, 30, 1},
                                  {1900, 3, 1, 0, 0, 0}};
  for (const DateTimeFields& f : cases) {
    // Shows only that the two functions undo each other; an offset shared by both would go
    // unnoticed here.
    const DateTimeFields back = FieldsOfDateTime(MakeDateTime(f.year, f.month, f.day, f.hour, f.minute, f.second));
    EXPECT_EQ(back.year, f.year);
    EXPECT_EQ(back.month, f.month);
    EXPECT_EQ(back.day, f.day);
    EXPECT_EQ(back.hour, f.hour);
    EXPECT_EQ(back.minute, f.minute);
    EXPECT_EQ(back.second, f.second);
  }
}

}  // namespace
}  // namespace smdr::described
