// Detection runs the built module itself, once per layout.
#include "detect/detector.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace smdr::host {
namespace {

// The module is loaded on the first call and kept in a static until the process ends, so that the
// returned function stays valid between tests. A failed load isn't tried again, but is reported in
// each test that asks for the function.
RunFunction LoadedRun() {
  static DriverModule module;
  static const bool loaded = module.Load(SMDR_MODULE_PATH);
  EXPECT_TRUE(loaded) << module.error();
  return module.run();
}

// Binary mode keeps the line ends as recorded. A missing file gives an empty string, which then
// shows up as a verdict without calls instead of an error here.
std::string ReadStream(const std::string& name) {
  std::ifstream file(std::string(SMDR_TEST_DATA_DIR) + "/" + name + ".smdr", std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// Midnight local time of the given day. The fields of tm count years from 1900 and months from 0,
// so 10 March 2024 is 124, 2 and 10; -1 lets mktime work out daylight saving itself.
std::time_t LocalTime(int year, int month, int day) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_isdst = -1;
  return std::mktime(&fields);
}

// The reference is the time that the calls are expected to lie before. With nullopt there is none,
// and only the lines themselves can decide.
DetectOptions WithReference(std::optional<std::time_t> reference) {
  DetectOptions options;
  options.reference = reference;
  return options;
}

// The order of the candidates counts: for a chosen verdict the first is the layout to use and a
// second one reads the lines identically. For an ambiguous verdict they are the tied layouts, and
// without calls the list is empty.
struct Expected {
  VerdictKind kind;
  std::vector<std::string> candidates;
};

// Checks what must hold for any verdict, whatever the input. A failed ASSERT in here leaves only
// this function, so callers still check the pointers they get from ReadingOf.
void ExpectVerdict(const Verdict& verdict, const Expected& expected, const std::string& what) {
  EXPECT_EQ(verdict.kind, expected.kind) << what << ": " << DescribeVerdict(verdict);
  EXPECT_EQ(verdict.candidates, expected.candidates) << what << ": " << DescribeVerdict(verdict);
  // One reading for each of the nine layouts, also for those that took no line.
  ASSERT_EQ(verdict.readings.size(), 9u) << what;
  // ChosenLayout gives a name only for a chosen verdict. The candidates may be empty otherwise, so
  // front() is reached only in that case.
  const std::optional<std::string> chosen = ChosenLayout(verdict);
  EXPECT_EQ(chosen, expected.kind == VerdictKind::kChosen ? std::optional(expected.candidates.front())
                                                          : std::nullopt)
      << what;
}

// The sample streams: calls read and stored as tests/data/README.md counts
// them with each stream's own setting.
TEST(DetectLayout, EverySampleStreamGivesItsOwnLayout) {
  // The layout whose counts are checked is named apart from the verdict, because they differ for
  // "vc": the verdict says VER A, while the counts are taken from the reading of VER C.
  const struct {
    const char* stream;
    Expected expected;
    const char* description;
    const char* layout;  // whose counts are checked
    uint64_t stored;
    uint64_t rejected;
  } cases[] = {
      {"v1", {VerdictKind::kChosen, {"VER 1"}}, "VER 1 (331 calls stored, 26 rejected)", "VER 1", 331, 26},
      {"v2", {VerdictKind::kChosen, {"VER 2"}}, "VER 2 (322 calls stored, 19 rejected)", "VER 2", 322, 19},
      {"v21", {VerdictKind::kChosen, {"VER 21"}}, "VER 21 (309 calls stored, 19 rejected)", "VER 21", 309, 19},
      {"v3", {VerdictKind::kChosen, {"VER 3"}}, "VER 3 (325 calls stored, 26 rejected)", "VER 3", 325, 26},
      {"v4", {VerdictKind::kChosen, {"VER 4"}}, "VER 4 (302 calls stored, 19 rejected)", "VER 4", 302, 19},
      {"v5", {VerdictKind::kChosen, {"VER 5"}}, "VER 5 (305 calls stored, 21 rejected)", "VER 5", 305, 21},
      {"vb", {VerdictKind::kChosen, {"VER B"}}, "VER B (303 calls stored, 23 rejected)", "VER B", 303, 23},
      // The module reads layouts A and C alike: no stream tells them apart.
      {"va", {VerdictKind::kChosen, {"VER A", "VER C"}},
       "VER A (292 calls stored, 18 rejected; VER C reads these lines identically)", "VER A", 292, 18},
      {"vc", {VerdictKind::kChosen, {"VER A", "VER C"}},
       "VER A (322 calls stored, 22 rejected; VER C reads these lines identically)", "VER C", 322, 22},
  };
  for (const auto& c : cases) {
    // The reference time is fixed, so that neither the clock nor the age of the sample files can
    // change the verdict.
    const Verdict verdict = DetectLayout(LoadedRun(), ReadStream(c.stream), WithReference(LocalTime(2026, 1, 1)));
    ExpectVerdict(verdict, c.expected, c.stream);
    EXPECT_EQ(DescribeVerdict(verdict), c.description) << c.stream;
    // Two candidates in a chosen verdict are possible only when their readings are the same; here
    // that is so for "va" and "vc".
    EXPECT_EQ(verdict.identical, c.expected.candidates.size() > 1) << c.stream;
    const LayoutReading* reading = ReadingOf(verdict, c.layout);
    ASSERT_NE(reading, nullptr);
    EXPECT_EQ(reading->callsStored, c.stored) << c.stream;
    EXPECT_EQ(reading->callsRejected, c.rejected) << c.stream;
  }
}

// The same line gives two dates: 05/03/07 is 5 March for VER 2 and 3 May for VER 21. The rest of
// the example is equal, with S216 shown as 216 and 00:01'15 as 00:01:15.
TEST(DetectLayout, ExampleIsTheFirstCallAsEachLayoutReadsIt) {
  const Verdict verdict = DetectLayout(LoadedRun(), ReadStream("v2"));
  const LayoutReading* dayFirst = ReadingOf(verdict, "VER 2");
  const LayoutReading* monthFirst = ReadingOf(verdict, "VER 21");
  ASSERT_TRUE(dayFirst && dayFirst->example && monthFirst && monthFirst->example);
  // 05/03/07 01:40AM 07 S216   T026  4193349              00:01'15     1 TR
  EXPECT_EQ(DescribeExample(*dayFirst->example), "2007-03-05 01:40, 00:01:15, from 216 to 4193349, 1 pulses");
  EXPECT_EQ(DescribeExample(*monthFirst->example), "2007-05-03 01:40, 00:01:15, from 216 to 4193349, 1 pulses");
  // A layout that finds no call in the stream still has its reading, but no example in it.
  EXPECT_FALSE(ReadingOf(verdict, "VER 3")->example.has_value());
}

// Three calls of one layout on days 14 to 16, with a page title, headers,
// rulers, a blank line, noise and (where the layout has one) an incoming
// call among them.
std::string MixedLines(const std::string& layout, const std::string& end) {
  // Puts the given line end after each line, the last one included. All layouts can thus be tried
  // with any line end, even the reversed \n\r.
  const auto lines = [&](std::vector<std::string> all) {
    std::string bytes;
    for (const std::string& line : all) bytes += line + end;
    return bytes;
  };
  // The two layouts of a pair share their columns and differ only in the order of day and month.
  // Since 14, 15 and 16 can't be months, only one of the pair can read these dates, and no
  // reference time is needed.
  if (layout == "VER 1" || layout == "VER 5") {
    const bool monthFirst = layout == "VER 5";
    // Writes day and month in the layout's order, so d("14") is "14/03" or "03/14"; the year is
    // added at each use.
    const auto d = [&](const char* day) { return monthFirst ? std::string("03/") + day : std::string(day) + "/03"; };
    return lines({"\f      SMDR CALL RECORD        " + d("14") + "/24        PAGE    1", "",
                  "Date     Time  Ln Trk  C Ext   Number               Duration  Pulse St",
                  "-------- ----- -- ---- - ----- -------------------- -------- ------ --",
                  d("14") + "/24 09:17 06 T022 A 208   0992052994           00:02'40  00009",
                  "garbled ~~ 12:00 noise",
                  d("15") + "/24 10:05 02 T014 N 234   021408189            00:01'22     38 TR",
                  d("16") + "/24 07:21 08 T005 A 214   0038696082755        00:27'52    210  C"});
  }
  // This pair writes 12-hour times with AM or PM, and its last call has nothing after the pulses,
  // so the end of the line varies too.
  if (layout == "VER 2" || layout == "VER 21") {
    const bool monthFirst = layout == "VER 21";
    const auto d = [&](const char* day) { return monthFirst ? std::string("03/") + day : std::string(day) + "/03"; };
    return lines({d("14") + "/24 PAGE 1 STATION MESSAGE DETAIL", "",
                  "Date     Time    Ln Ext    Trk   Dialled              Duration Pulse",
                  "-------- ------- -- ------ ----- -------------------- -------- -----",
                  d("14") + "/24 01:40AM 07 S216   T026  4193349              00:01'15     1 TR ",
                  d("15") + "/24 12:45PM 03 S235   T010  0971296207           00:08'02    25 F",
                  "", d("16") + "/24 06:02AM 05 S233   T007  3410481              00:11'56     4"});
  }
  // There are four call lines here, but the caller expects three stored calls: the *INCOMING one
  // must not count. Times come with and without AM in the same stream.
  if (layout == "VER 3" || layout == "VER 4") {
    const bool monthFirst = layout == "VER 4";
    const auto d = [&](const char* day) { return monthFirst ? std::string("03/") + day : std::string(day) + "/03"; };
    return lines({"SMDR OUTPUT " + d("14") + "/24 00:00 PAGE 1 CONTINUED",
                  "Date     Time    Ext   Trunk Dialled number           Duration Meter",
                  "-------- ------- ----- ----- ------------------------ -------- -----",
                  d("14") + "/24 01:06   339   024   0920736058               00:01'46 00006",
                  d("14") + "/24 02:32   322   015   *INCOMING                00:02'34 00000",
                  d("15") + "/24 07:04AM 328   009   0998378319               02:15'04 00406 F",
                  d("16") + "/24 07:13   321   011   031727919                00:01'24 00002"});
  }
  // What is left is VER A, VER B and VER C. They put the day first, and only A and C have the ring
  // time between number and duration.
  const bool ring = layout == "VER A" || layout == "VER C";
  // The 24-hour time is filled up with two blanks to the seven characters of "01:40PM", so that
  // the columns after it stay in place.
  const std::string time = layout == "VER C" ? "13:40  " : "01:40PM";
  // The number must come padded to 22 characters, since the ring time or duration follows
  // directly. "6140696" needs 15 blanks for that.
  const auto call = [&](const char* day, const char* number, const char* duration) {
    return std::string(day) + "/03/24 " + time + " 349   006  " + number + (ring ? " 0'39 " : " ") + duration;
  };
  // Of these lines only the three outgoing calls are to be stored; the one marked <I> and the
  // short one between two extensions are not.
  return lines({"     14/03/24     PAGE 1", "",
                ring ? "Date     Time    Ext   CO   Dialled number         Ring Duration"
                     : "Date     Time    Ext   CO   Dialled number         Duration",
                "-------- ------- ----- ---- ---------------------- --------",
                call("14", "0997978403            ", "00:14'06 *"), call("14", "0216813543<I>         ", "00:01'53"),
                "14/03/24 02:00PM 317   340", call("15", "052151913             ", "01:21'58"),
                call("16", "6140696               ", "00:57'41 TR")});
}

// No reference time is passed, so the verdict rests on the lines alone. For VER A and VER C the
// same pair is expected, although one is written here with 12-hour and the other with 24-hour
// times.
TEST(DetectLayout, LinesOfEachLayoutAmongHeadersAndNoise) {
  const struct {
    const char* layout;
    const char* end;
    Expected expected;
  } cases[] = {
      {"VER 1", "\r\n", {VerdictKind::kChosen, {"VER 1"}}},
      {"VER 5", "\n\r", {VerdictKind::kChosen, {"VER 5"}}},
      {"VER 2", "\n", {VerdictKind::kChosen, {"VER 2"}}},
      {"VER 21", "\r", {VerdictKind::kChosen, {"VER 21"}}},
      {"VER 3", "\r\n", {VerdictKind::kChosen, {"VER 3"}}},
      {"VER 4", "\n", {VerdictKind::kChosen, {"VER 4"}}},
      {"VER A", "\r", {VerdictKind::kChosen, {"VER A", "VER C"}}},
      {"VER B", "\r\n", {VerdictKind::kChosen, {"VER B"}}},
      {"VER C", "\n", {VerdictKind::kChosen, {"VER A", "VER C"}}},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.layout) + " lines";
    const Verdict verdict = DetectLayout(LoadedRun(), MixedLines(c.layout, c.end));
    ExpectVerdict(verdict, c.expected, what);
    // Looks up the layout that the lines were written in, not the chosen one: for VER C lines the
    // verdict names VER A first.
    const LayoutReading* reading = ReadingOf(verdict, c.layout);
    ASSERT_TRUE(reading && reading->example) << what;
    // Three is the number of outgoing calls in each block, so a header, ruler or noise line taken
    // as a call would show here, and so would a call lost to an odd line end.
    EXPECT_EQ(reading->callsStored, 3u) << what;
    // The date is given as year, month, day whatever the layout's own order, so one value fits all
    // rows.
    EXPECT_EQ(reading->example->date, "2024-03-14") << what;
  }
}

// The last line of the VER 2 block is a call. If it were dropped for want of a line end, two calls
// would be stored instead of three.
TEST(DetectLayout, LastLineWithoutLineEndIsRead) {
  std::string bytes = MixedLines("VER 2", "\n");
  // Takes off one byte, which is the whole line end only because the block was built with "\n".
  bytes.pop_back();
  const Verdict verdict = DetectLayout(LoadedRun(), bytes);
  ExpectVerdict(verdict, {VerdictKind::kChosen, {"VER 2"}}, "unended last line");
  EXPECT_EQ(ReadingOf(verdict, "VER 2")->callsStored, 3u);
}

// Lines both readings of a pair take in full: days up to 12.
std::string PairLines(const std::string& layout, std::vector<const char*> dates) {
  // Only VER 1, VER 2 and VER 3 have a line here; another name gives no bytes. Month-first input
  // is made by passing dates written that way, as the other columns are the same for both layouts
  // of a pair.
  std::string bytes;
  for (const char* date : dates) {
    if (layout == "VER 1") bytes += std::string(date) + " 09:17 06 T022 A 208   0992052994           00:02'40  00009\r\n";
    if (layout == "VER 2") bytes += std::string(date) + " 01:40AM 07 S216   T026  4193349              00:01'15     1\n";
    if (layout == "VER 3") bytes += std::string(date) + " 01:06   339   024   0920736058               00:01'46 00006\r\n";
  }
  return bytes;
}

// Both readings store all the calls of these inputs, so counts can't decide. What remains is
// whether the dates run forward and whether they lie before the reference time.
TEST(DetectLayout, DayFirstAndMonthFirstToldApartByOrderAndByTheReferenceTime) {
  const std::optional<std::time_t> none;
  // Stands for the time of the file. The calls of 5 to 7 March lie before it, but read month first
  // they begin on 3 May, which a file of 10 March can't hold yet.
  const std::optional<std::time_t> march10 = LocalTime(2024, 3, 10);
  // Each day and month is 12 or less, so both orders give real dates. Month first, these three are
  // 3 November, 3 December and 4 January of the same year, which runs backwards.
  const std::vector<const char*> acrossMonths = {"11/03/24", "12/03/24", "01/04/24"};
  const std::vector<const char*> acrossMonthsMonthFirst = {"03/11/24", "03/12/24", "04/01/24"};
  // These stay in order either way: 5, 6 and 7 March or 3 May, 3 June and 3 July. Order alone
  // therefore doesn't settle them.
  const std::vector<const char*> earlyMarch = {"05/03/24", "06/03/24", "07/03/24"};
  const std::vector<const char*> earlyMarchMonthFirst = {"03/05/24", "03/06/24", "03/07/24"};
  // The early March lines of VER 1 appear twice, with the reference and without it. The bytes are
  // the same, so the reference alone turns an ambiguous verdict into a chosen one.
  const struct {
    const char* what;
    std::string bytes;
    std::optional<std::time_t> reference;
    Expected expected;
  } cases[] = {
      // Read the other way, 12 March to 1 April runs from December back to January.
      {"day first, in order", PairLines("VER 1", acrossMonths), none, {VerdictKind::kChosen, {"VER 1"}}},
      {"month first, in order", PairLines("VER 1", acrossMonthsMonthFirst), none, {VerdictKind::kChosen, {"VER 5"}}},
      {"2: day first, in order", PairLines("VER 2", acrossMonths), none, {VerdictKind::kChosen, {"VER 2"}}},
      {"2: month first, in order", PairLines("VER 2", acrossMonthsMonthFirst), none, {VerdictKind::kChosen, {"VER 21"}}},
      // Read the other way, 5 to 7 March are May to July, after the file.
      {"day first, before the file", PairLines("VER 1", earlyMarch), march10, {VerdictKind::kChosen, {"VER 1"}}},
      {"month first, before the file", PairLines("VER 1", earlyMarchMonthFirst), march10, {VerdictKind::kChosen, {"VER 5"}}},
      {"3: day first, before the file", PairLines("VER 3", earlyMarch), march10, {VerdictKind::kChosen, {"VER 3"}}},
      {"3: month first, before the file", PairLines("VER 3", earlyMarchMonthFirst), march10, {VerdictKind::kChosen, {"VER 4"}}},
      // Nothing tells 5 to 7 March from 3 May to 3 July.
      {"no reference", PairLines("VER 1", earlyMarch), none, {VerdictKind::kAmbiguous, {"VER 1", "VER 5"}}},
      {"2: no reference", PairLines("VER 2", earlyMarch), none, {VerdictKind::kAmbiguous, {"VER 2", "VER 21"}}},
  };
  for (const auto& c : cases) {
    ExpectVerdict(DetectLayout(LoadedRun(), c.bytes, WithReference(c.reference)), c.expected, c.what);
  }
}

// A tie between different readings isn't the same as identical ones: the dates differ, so
// identical stays false and ChosenLayout names none. The description shows the first call both
// ways, which lets a person who knows the date pick the layout.
TEST(DetectLayout, AmbiguousVerdictNamesBothReadingsOfTheFirstCall) {
  const Verdict verdict = DetectLayout(LoadedRun(), PairLines("VER 1", {"05/03/24", "06/03/24"}));
  ASSERT_EQ(verdict.kind, VerdictKind::kAmbiguous);
  EXPECT_FALSE(verdict.identical);
  EXPECT_EQ(DescribeVerdict(verdict),
            "none (VER 1 and VER 5 read these lines equally well; "
            "the first call 2024-03-05 09:17 as VER 1 or 2024-05-03 09:17 as VER 5)");
  EXPECT_EQ(ReadingOf(verdict, "VER 1")->example->date, "2024-03-05");
  EXPECT_EQ(ReadingOf(verdict, "VER 5")->example->date, "2024-05-03");
}

// Lines without a call to store must not favour a layout, even when they carry a date, as a page
// header or a call between two extensions does. The verdict is then kNoCalls with no candidates,
// not an ambiguous one naming all nine.
TEST(DetectLayout, InputWithoutCallsGivesNoVerdict) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"headers only", "  *** SMDR ***   12/27/12   Page 1\r\n\r\nDate     Time   Ln  Trk   C  Ext    Number\r\n"
                       "-------- -----  --  ----  -  ------ ------\r\n"},
      {"internal calls only", "26/02/15 02:46AM 216   213\n27/02/15 03:00PM 217   202\n"},
  };
  for (const auto& c : cases) {
    const Verdict verdict = DetectLayout(LoadedRun(), c.bytes);
    ExpectVerdict(verdict, {VerdictKind::kNoCalls, {}}, c.what);
    EXPECT_EQ(DescribeVerdict(verdict), "none (no layout reads a call in these lines)") << c.what;
    // The verdict could hide a layout that did store a call, so the count of each reading is
    // checked as well.
    for (const LayoutReading& reading : verdict.readings) EXPECT_EQ(reading.callsStored, 0u) << c.what;
  }
}

}  // namespace
}  // namespace smdr::host
