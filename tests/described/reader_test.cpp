// The description reader: what it makes of a good description, and the
// FILE:LINE and message of each fault it refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "description/description_reader.h"

namespace smdr::described {
namespace {

// Lines 1 to 8; the cases below change one of them or add to them.
const std::string kName = "name = \"small-pbx\"\n";
const std::string kTitle = "title = \"A small PBX\"\n";
const std::string kRecord = "[record]\n";
// The group names are what tie the pattern to fields. The single quotes make a TOML literal
// string, in which the backslashes need no second escape.
const std::string kRegex = "regex = '^(?<date>\\S+) (?<start>\\S+) (?<duration>\\S+) (?<extension>\\S+)$'\n";
const std::string kFields = "[fields]\ndate = \"DD/MM/YY\"\nstart = \"HH:MM\"\nduration = \"HH:MM:SS\"\n";

std::string Valid() { return kName + kTitle + kRecord + kRegex + kFields; }

// The record's fields are spread on purpose: the first line is cut by columns, while duration and
// cost come from a continuation regex. That lets the test tell what one line reads from what the
// whole description reads.
TEST(DescriptionReader, ReadsEveryPartOfAGoodDescription) {
  const std::string text =
      "name = \"every-part\"\n"
      "title = \"Every part\"\n"
      "documentation = \"the manual, chapter SMDR\"\n"
      "[line]\n"
      "max_length = 90\n"
      "skip = ['^\\s*$', '^-+$']\n"
      "[record]\n"
      "columns = { date = [1, 8], start = [10, 14], extension = [16, 19], dialled = [21, 40], direction = [42, 42] }\n"
      "ditto = '\"'\n"
      "[[record.continuation]]\n"
      "regex = '^ +(?<duration>\\d\\d:\\d\\d) +(?<cost>\\S+)$'\n"
      "[fields]\n"
      "date = \"MM/DD/YY\"\n"
      "start = \"HH:MM\"\n"
      "duration = \"MM:SS\"\n"
      "cost = 2\n"
      "[direction]\n"
      "map = { \"O\" = \"outgoing\", \"I\" = \"incoming\" }\n"
      "default = \"internal\"\n";
  // The second argument is only a label for text already in memory. It becomes the description's
  // path, and in the refusals below it is the front part of each message.
  const DescriptionLoad load = ReadDescriptionText(text, "every.toml");
  ASSERT_TRUE(load.description) << load.error;
  const Description& d = *load.description;
  EXPECT_EQ(d.name, "every-part");
  EXPECT_EQ(d.title, "Every part");
  EXPECT_EQ(d.documentation, "the manual, chapter SMDR");
  EXPECT_EQ(d.path, "every.toml");
  EXPECT_EQ(d.longestLine, 90);
  ASSERT_EQ(d.skip.size(), 2u);
  EXPECT_EQ(d.skip[1].source, "^-+$");
  // Both patterns stand on the sixth line of the text, counting from name as 1, and each keeps
  // that line for later messages.
  EXPECT_EQ(d.skip[1].sourceLine, 6);
  EXPECT_TRUE(d.record.byColumns);
  ASSERT_TRUE(d.record.columns[IndexOf(Field::kDialled)].has_value());
  // Columns stay as written, 1-based and inclusive: [21, 40] is kept as 21 and 40 and covers 20
  // characters.
  EXPECT_EQ(d.record.columns[IndexOf(Field::kDialled)]->first, 21);
  EXPECT_EQ(d.record.columns[IndexOf(Field::kDialled)]->last, 40);
  ASSERT_EQ(d.continuations.size(), 1u);
  EXPECT_TRUE(d.continuations[0].Reads(Field::kDuration));
  // The record's own Reads answers for its first line alone. Duration is therefore false here and
  // true for the continuation.
  EXPECT_FALSE(d.record.Reads(Field::kDuration));
  // Asked of the whole description, Reads also counts the continuation lines, where cost is read.
  // No line reads pulses.
  EXPECT_TRUE(d.Reads(Field::kCost));
  EXPECT_FALSE(d.Reads(Field::kPulses));
  // Compared as an optional, so a missing mark fails the test instead of being dereferenced. The
  // TOML value '"' is a single character.
  EXPECT_EQ(d.ditto, std::optional<std::string>("\""));
  ASSERT_TRUE(d.date.has_value());
  EXPECT_EQ(d.date->text, "MM/DD/YY");
  EXPECT_EQ(d.costDecimals, std::optional<int>(2));
  ASSERT_EQ(d.directionMarks.size(), 2u);
  // Given in the text, and different from the outgoing that applies when [direction] is left out,
  // so a default that was ignored would show.
  EXPECT_EQ(d.defaultDirection, Direction::kInternal);
}

// The optional parts must stay distinguishable from given ones: no ditto and no cost format are
// empty optionals, not an empty mark or 0 decimals. Without a [line] table a line may have 256
// characters and nothing is skipped.
TEST(DescriptionReader, DefaultsWhereTheDescriptionSaysNothing) {
  const DescriptionLoad load = ReadDescriptionText(Valid(), "t.toml");
  ASSERT_TRUE(load.description) << load.error;
  EXPECT_EQ(load.description->longestLine, 256);
  EXPECT_TRUE(load.description->skip.empty());
  EXPECT_FALSE(load.description->ditto.has_value());
  EXPECT_EQ(load.description->defaultDirection, Direction::kOutgoing);
  EXPECT_FALSE(load.description->costDecimals.has_value());
}

// One faulty description and the message it must give. The text is the valid description with a
// part changed, left out or added, so that a single fault is there to be reported.
struct Refusal {
  const char* what;
  std::string text;
  std::string error;  // the whole message, or its start when `prefix`
  // False unless a case sets it. The text that is not TOML does so, which pins its location and
  // leaves the wording after it open.
  bool prefix = false;
};

TEST(DescriptionReader, RefusesEachFaultWithItsLineAndWhatIsWrong) {
  // Reads the date along with the other required fields, so that date = "" is the one thing that
  // contradicts it.
  const std::string regexFor5 = "regex = '^(?<date>\\S+) (?<start>\\S+) (?<duration>\\S+) (?<extension>\\S+)'\n";
  const Refusal cases[] = {
      {"not TOML", "name = \"small-pbx\n" + kTitle, "t.toml:1: ", true},
      {"an unknown key, with the nearest", kName + "titel = \"x\"\n" + kRecord + kRegex + kFields,
       "t.toml:2: unknown key \"titel\" in the description; did you mean title? (the description takes name, "
       "title, documentation, line, record, fields, direction)"},
      {"an unknown key of [record]", kName + kTitle + kRecord + "regx = 'x'\n" + kFields,
       "t.toml:4: unknown key \"regx\" in [record]; did you mean regex? ([record] takes regex, columns, "
       "continuation, ditto)"},
      {"an unknown key far from any", kName + kTitle + "[line]\ncolour = 1\n" + kRecord + kRegex + kFields,
       "t.toml:4: unknown key \"colour\" in [line] ([line] takes max_length, skip)"},
      {"a regex that does not compile", kName + kTitle + kRecord + "regex = '^(?<date>\\S+'\n" + kFields,
       "t.toml:4: [record] regex does not compile at offset 12: missing closing parenthesis"},
      {"a multi-line regex, its fault on its second line",
       kName + kTitle + kRecord + "regex = '''\n^(?<date>\\S+) (?<start>\\S+)\n (?<duration>\\S+) [z-a]'''\n" + kFields,
       "t.toml:6: [record] regex does not compile at offset 49: range out of order in character class"},
      {"a group that is no field", kName + kTitle + kRecord +
           "regex = '^(?<date>\\S+) (?<start>\\S+) (?<duration>\\S+) (?<extension>\\S+) (?<dailled>\\S+)'\n" + kFields,
       "t.toml:4: [record] regex has a group (?<dailled>), which is no field; did you mean dialled? (the fields: "
       "date, start, duration, extension, trunk, dialled, caller, direction, pulses, cost, account)"},
      {"a required field missing", kName + kTitle + kRecord + "regex = '^(?<date>\\S+) (?<start>\\S+) (?<duration>\\S+)'\n" + kFields,
       "t.toml:3: the record reads no extension (every call needs its start, duration and extension)"},
      {"no date read and no date = \"\"", kName + kTitle + kRecord +
           "regex = '(?<start>\\S+) (?<duration>\\S+) (?<extension>\\S+)'\n" + kFields,
       "t.toml:3: the record reads no date; a layout that prints none says date = \"\" in [fields]"},
      {"date = \"\" but a date read", kName + kTitle + kRecord + regexFor5 +
           "[fields]\ndate = \"\"\nstart = \"HH:MM\"\nduration = \"HH:MM:SS\"\n",
       "t.toml:6: [fields] date = \"\" says the layout prints no date, but the record reads one"},
      {"a date format not understood", kName + kTitle + kRecord + kRegex +
           "[fields]\ndate = \"DD/MM/YYY\"\nstart = \"HH:MM\"\nduration = \"HH:MM:SS\"\n",
       "t.toml:6: [fields] date = \"DD/MM/YYY\" has YYY, which is no date part (D, DD, M, MM, MMM, YY, YYYY; "
       "each once)"},
      {"a date format without a month", kName + kTitle + kRecord + kRegex +
           "[fields]\ndate = \"DD/YY\"\nstart = \"HH:MM\"\nduration = \"HH:MM:SS\"\n",
       "t.toml:6: [fields] date = \"DD/YY\" needs a day (D or DD) and a month (M, MM or MMM)"},
      {"a time format without minutes", kName + kTitle + kRecord + kRegex +
           "[fields]\ndate = \"DD/MM/YY\"\nstart = \"HH\"\nduration = \"HH:MM:SS\"\n",
       "t.toml:7: [fields] start = \"HH\" needs an hour (H or HH) and minutes (MM)"},
      {"a duration format of nothing", kName + kTitle + kRecord + kRegex +
           "[fields]\ndate = \"DD/MM/YY\"\nstart = \"HH:MM\"\nduration = \"::\"\n",
       "t.toml:8: [fields] duration = \"::\" needs hours, minutes or seconds (H, M, S)"},
      {"a letter that is no part", kName + kTitle + kRecord + kRegex +
           "[fields]\ndate = \"DD/MM/YY\"\nstart = \"HH:MI\"\nduration = \"HH:MM:SS\"\n",
       "t.toml:7: [fields] start = \"HH:MI\" has I, which is no time part (H, HH, MM, SS, AP; each once)"},
      {"tenths after seconds", kName + kTitle + kRecord + kRegex +
           "[fields]\ndate = \"DD/MM/YY\"\nstart = \"HH:MM\"\nduration = \"MM:SS.T\"\n",
       "t.toml:8: [fields] duration = \"MM:SS.T\" has decimals of minutes (T) without minutes alone before them, "
       "as in M.T"},
      {"a missing format", kName + kTitle + kRecord + kRegex + "[fields]\ndate = \"DD/MM/YY\"\nstart = \"HH:MM\"\n",
       "t.toml:5: [fields] has no duration"},
      {"no [fields]", kName + kTitle + kRecord + kRegex, "t.toml:1: the description has no [fields] table"},
      {"no [record]", kName + kTitle + kFields, "t.toml:1: the description has no [record] table"},
      {"regex and columns both", kName + kTitle + kRecord + kRegex + "columns = { date = [1, 8] }\n" + kFields,
       "t.toml:3: [record] takes exactly one of regex and columns"},
      {"a column span backwards", kName + kTitle + kRecord + "columns = { date = [8, 1] }\n" + kFields,
       "t.toml:4: [record] columns: date takes [FIRST, LAST], 1-based and inclusive, with 1 <= FIRST <= LAST <= 1024"},
      {"a column that is no field", kName + kTitle + kRecord + "columns = { dates = [1, 8] }\n" + kFields,
       "t.toml:4: [record] columns names \"dates\", which is no field; did you mean date? (the fields: date, "
       "start, duration, extension, trunk, dialled, caller, direction, pulses, cost, account)"},
      {"five continuation lines", kName + kTitle + kRecord + kRegex +
           "[[record.continuation]]\nregex = 'a'\n[[record.continuation]]\nregex = 'b'\n"
           "[[record.continuation]]\nregex = 'c'\n[[record.continuation]]\nregex = 'd'\n"
           "[[record.continuation]]\nregex = 'e'\n" + kFields,
       "t.toml:5: a record spans at most 4 continuation lines; this one has 5"},
      {"a field read on two lines", kName + kTitle + kRecord + kRegex +
           "[[record.continuation]]\nregex = '(?<extension>\\d+)'\n" + kFields,
       "t.toml:5: [[record.continuation]] reads extension, which line 3 reads already"},
      {"max_length too long", kName + kTitle + "[line]\nmax_length = 2000\n" + kRecord + kRegex + kFields,
       "t.toml:4: max_length takes a whole number from 1 to 1024"},
      {"a skip pattern that does not compile", kName + kTitle + "[line]\nskip = ['^x', '(']\n" + kRecord + kRegex + kFields,
       "t.toml:4: [line] skip pattern 2 does not compile at offset 1: missing closing parenthesis"},
      {"a name with capitals", "name = \"Small PBX\"\n" + kTitle + kRecord + kRegex + kFields,
       "t.toml:1: name \"Small PBX\" must be 3 to 40 characters of a-z, 0-9 and '-' (it is the --layout name; "
       "\"auto\" is taken)"},
      {"the name auto", "name = \"auto\"\n" + kTitle + kRecord + kRegex + kFields,
       "t.toml:1: name \"auto\" must be 3 to 40 characters of a-z, 0-9 and '-' (it is the --layout name; "
       "\"auto\" is taken)"},
      {"no title", kName + kRecord + kRegex + kFields, "t.toml:1: the description has no title"},
      {"a direction read without a map", kName + kTitle + kRecord +
           "regex = '^(?<date>\\S+) (?<start>\\S+) (?<duration>\\S+) (?<extension>\\S+) (?<direction>.)'\n" + kFields,
       "t.toml:3: the record reads a direction, but no [direction] map says what its marks mean"},
      {"a mark of no direction", Valid() + "[direction]\nmap = { \"O\" = \"outbound\" }\n",
       "t.toml:10: [direction] map: the mark \"O\" takes one of outgoing, incoming, internal, transfer"},
      {"a cost of too many decimals", Valid() + "cost = 7\n",
       "t.toml:9: [fields] cost takes the number of decimals the cost is printed with, 0 to 4"},
      {"a cost format without a cost", Valid() + "cost = 2\n",
       "t.toml:9: [fields] cost says how the cost is printed, but the record reads none"},
      {"a blank ditto mark", kName + kTitle + kRecord + kRegex + "ditto = ' '\n" + kFields,
       "t.toml:5: ditto takes the mark a repeated field is printed as, 1 to 8 characters, such as '\"'"},
  };
  // Expectations here do not stop the loop, so one changed message does not hide the others; what
  // tells the cases apart in the output.
  for (const Refusal& c : cases) {
    const DescriptionLoad load = ReadDescriptionText(c.text, "t.toml");
    EXPECT_FALSE(load.description) << c.what;
    if (c.prefix) {
      // substr takes what there is when the message is shorter than the prefix, so a short or
      // empty message fails the comparison without throwing.
      EXPECT_EQ(load.error.substr(0, c.error.size()), c.error) << c.what << ": " << load.error;
      // Something has to follow the location, or the message would say where the fault is but not
      // what it is.
      EXPECT_GT(load.error.size(), c.error.size()) << c.what;
      continue;
    }
    // Compared to the last character, so a change of wording, of the suggested name or of the list
    // of allowed keys has to be made here too.
    EXPECT_EQ(load.error, c.error) << c.what;
  }
}

// Uses real files, because these faults arise before there is any text to parse. The messages
// therefore carry the path but no line number.
TEST(DescriptionReader, RefusesAFileItCannotReadOrThatIsTooLong) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "smdr-reader-test";
  std::filesystem::create_directories(dir);
  const std::string missing = (dir / "missing.toml").string();
  // Makes sure the name is free. Removing a file that does not exist is no error.
  std::filesystem::remove(missing);
  EXPECT_EQ(ReadDescriptionFile(missing).error, missing + ": cannot be opened: No such file or directory");

  const std::string big = (dir / "big.toml").string();
  {
    // The inner block closes the stream, so the whole text is on disk before the reader opens the
    // file.
    std::ofstream file(big);
    // The filler is a TOML comment on a line of its own, which leaves the description valid. Its
    // length is the one reason to refuse it, and with Valid() in front the file is longer than the
    // limit by itself.
    file << Valid() << std::string(kLongestDescriptionFile, '#') << "\n";
  }
  EXPECT_EQ(ReadDescriptionFile(big).error, big + ": is longer than 256 KiB; a layout description is a short text");

  const std::string good = (dir / "good.toml").string();
  {
    std::ofstream file(good);
    file << Valid();
  }
  const DescriptionLoad load = ReadDescriptionFile(good);
  ASSERT_TRUE(load.description) << load.error;
  // The path is kept just as it was passed in.
  EXPECT_EQ(load.description->path, good);
  std::filesystem::remove_all(dir);
}

// Covers both ends of the permitted length, 3 and 40: "ab" is one too short, the string of 40
// digits passes and the one of 41 fails. Digits alone are a valid name, while "auto" is refused
// although its characters and length would do.
TEST(DescriptionReader, LayoutNames) {
  const struct {
    const char* name;
    bool valid;
  } cases[] = {{"abc", true},         {"maker-model-2", true}, {"ab", false},  {"auto", false},
               {"Maker", false},      {"a_b", false},          {"a b c", false}, {"", false},
               {"0123456789012345678901234567890123456789", true},
               {"01234567890123456789012345678901234567890", false}};
  for (const auto& c : cases) EXPECT_EQ(IsLayoutName(c.name), c.valid) << c.name;
}

}  // namespace
}  // namespace smdr::described
