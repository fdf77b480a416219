/*
 * Exercises the directory reader from both sides: bad CSV texts must give no directory and one
 * exact error, and a good text must give a directory that can be searched. Both tests go through
 * ReadDirectory, whose result holds either the directory or the text of the fault.
 */
#include "accounting/directory.h"

#include <gtest/gtest.h>

#include <string>

namespace smdr::host::accounting {
namespace {

struct FaultCase {
  std::string text;
  std::string fault;  // LINE:COLUMN: what
};

TEST(Directory, EveryFaultIsRefusedWithItsLineAndColumn) {
  const std::string header = "extension,name,department\n";
  // Columns count from 1. A missing field is reported just past the end of the row: "201,Ana
  // Horvat" has 14 characters, so the fault is at 2:15. A bad or surplus field is reported at its
  // first character, so the tab inside the name still gives 2:5.
  const FaultCase cases[] = {
      {"", "1:1: the header row is missing"},
      {"extension,name\n", "1:15: 3 fields expected, found 2"},
      {"extension,person,department\n", "1:11: column 2 of the header must be name"},
      {header + "201,Ana Horvat\n", "2:15: 3 fields expected, found 2"},
      {header + "201,Ana Horvat,Sales,4th floor\n", "2:22: 3 fields expected, found 4"},
      {header + ",Ana Horvat,Sales\n", "2:1: extension: digits, * and #, at least one"},
      {header + "20A,Ana Horvat,Sales\n", "2:1: extension: digits, * and #, at least one"},
      {header + "201,,Sales\n", "2:5: name: empty"},
      {header + "201,Ana\tHorvat,Sales\n", "2:5: name: a control character in a name"},
      {header + "201,Ana Horvat,Sal\xE8s\n", "2:16: department: a name that is not UTF-8"},
      {header + "201,Ana Horvat,Sales\n202,Ivo,Sales\n201,Maja,IT\n", "4:1: extension 201 already on line 2"},
      {header + "201,\"Ana Horvat,Sales\n", "2:5: a quoted field that never ends"},
  };
  for (const FaultCase& c : cases) {
    const DirectoryLoad load = ReadDirectory(c.text, "d.csv");
    EXPECT_FALSE(load.directory.has_value()) << c.text;
    EXPECT_EQ(load.error, "d.csv:" + c.fault) << c.text;
  }
}

TEST(Directory, FindsExtensionsExactly) {
  const DirectoryLoad load = ReadDirectory(
      "extension,name,department\r\n"
      "210,\"Kova\xC4\x8D" "evi\xC4\x87, Marko\",Logistics\r\n"
      "201,Ana Horvat,\r\n",
      "d.csv");
  ASSERT_TRUE(load.directory.has_value()) << load.error;
  const DirectoryEntry* marko = load.directory->Find("210");
  ASSERT_NE(marko, nullptr);
  EXPECT_EQ(marko->name, "Kova\xC4\x8D" "evi\xC4\x87, Marko");
  EXPECT_EQ(marko->department, "Logistics");
  ASSERT_NE(load.directory->Find("201"), nullptr);
  // A department may be empty, unlike a name.
  EXPECT_EQ(load.directory->Find("201")->department, "");
  // "20" and "2010" share their first digits with 201, so a lookup by prefix would show here.
  EXPECT_EQ(load.directory->Find("20"), nullptr);
  EXPECT_EQ(load.directory->Find("2010"), nullptr);
  // The text lists 210 first, so entries are not kept in file order.
  EXPECT_EQ(load.directory->entries().front().extension, "201");
}

}  // namespace
}  // namespace smdr::host::accounting
