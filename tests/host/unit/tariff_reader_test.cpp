/*
 * Feeds tariff CSV text to ReadTariff and checks both outcomes of a load: a tariff with its rows,
 * or no tariff and an error that names the file, line and column. A table of broken texts, many of
 * them a good header with one spoilt row, pins the exact message for each fault. The other tests
 * read a valid text full of CSV corner cases and ask ReadTariffFile for a file that is not there.
 */
#include "accounting/tariff_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace smdr::host::accounting {
namespace {

const std::string kHeader = "prefix,destination,class,connect_fee,per_minute,first_s,next_s,minimum,valid_from\n";
// Columns of its fields: 1 4 11 17 19 23 26 29 31.
const std::string kRow = "01,Zagreb,local,0,0.6,60,60,0,\n";

// The fault texts are char arrays, and two arrays cannot be added with +, so a case wraps the
// position in std::string before joining them.
const char kClassFault[] = "class: not one of internal, local, national, mobile, international, premium, free, other";
const char kAmountFault[] = "not an amount (digits, a point and up to 4 decimals)";
const char kSecondsFault[] = "not a whole number of seconds from 1 to 3600";

struct FaultCase {
  std::string text;
  std::string fault;  // LINE:COLUMN: what
};

// One fault refuses the whole text, even when good rows stand before it. The column is that of the
// field at fault, or of the very character for a quoting fault. A record with too few fields is
// reported just past its end: the row of 29 characters gives 2:30. With too many, the tenth field
// is named, at 2:32.
TEST(TariffReader, EveryFaultIsRefusedWithItsLineAndColumn) {
  // Blank lines are skipped yet counted, so two of them put the missing header at 3:1. A byte
  // order mark takes no column. Quotes count as written: the doubled ones around Zagreb push the
  // class to 2:22. Literals are split where the letter a follows a hex escape, because the escape
  // would take it as one more digit.
  const FaultCase cases[] = {
      {"", "1:1: the header row is missing"},
      {"\n\n", "3:1: the header row is missing"},
      {kHeader, "2:1: the tariff has no rows"},
      {"prefix,destination,klass,connect_fee,per_minute,first_s,next_s,minimum,valid_from\n" + kRow,
       "1:20: column 3 of the header must be class"},
      {"\xEF\xBB\xBFprefx,destination\n", "1:1: column 1 of the header must be prefix"},
      {"prefix,destination,class,connect_fee,per_minute,first_s,next_s,minimum\n" + kRow,
       "1:71: 9 fields expected, found 8"},
      {kHeader + "01,Zagreb,locl,0,0.6,60,60,0,\n", std::string("2:11: ") + kClassFault},
      {kHeader + "01,Zagreb,,0,0.6,60,60,0,\n", std::string("2:11: ") + kClassFault},
      {kHeader + "01,Zagreb,Local,0,0.6,60,60,0,\n", std::string("2:11: ") + kClassFault},
      {kHeader + "01,Zagreb,local,-1,0.6,60,60,0,\n", "2:17: connect_fee: a negative amount"},
      {kHeader + "01,Zagreb,local,0,0.6x,60,60,0,\n", std::string("2:19: per_minute: ") + kAmountFault},
      {kHeader + "01,Zagreb,local,0,0.12345,60,60,0,\n", "2:19: per_minute: more than 4 decimals"},
      {kHeader + "01,Zagreb,local,0,1000000000,60,60,0,\n", "2:19: per_minute: an amount larger than 999999999.9999"},
      {kHeader + "01,Zagreb,local,0,0.6,0,60,0,\n", std::string("2:23: first_s: ") + kSecondsFault},
      {kHeader + "01,Zagreb,local,0,0.6,1.5,60,0,\n", std::string("2:23: first_s: ") + kSecondsFault},
      {kHeader + "01,Zagreb,local,0,0.6,-60,60,0,\n", std::string("2:23: first_s: ") + kSecondsFault},
      {kHeader + "01,Zagreb,local,0,0.6,60,0,0,\n", std::string("2:26: next_s: ") + kSecondsFault},
      {kHeader + "01,Zagreb,local,0,0.6,60,3601,0,\n", std::string("2:26: next_s: ") + kSecondsFault},
      {kHeader + "01,Zagreb,local,0,0.6,60,60,,\n", "2:29: minimum: an amount is required"},
      {kHeader + "01,Zagreb,local,0,0.6,60,60,0,2023-02-29\n",
       "2:31: valid_from: not a date YYYY-MM-DD of the calendar"},
      {kHeader + "01,Zagreb,local,0,0.6,60,60,0,2024-13-01\n",
       "2:31: valid_from: not a date YYYY-MM-DD of the calendar"},
      {kHeader + "01,Zagreb,local,0,0.6,60,60,0,2024-1-01\n",
       "2:31: valid_from: not a date YYYY-MM-DD of the calendar"},
      {kHeader + "01a,Zagreb,local,0,0.6,60,60,0,\n", "2:1: prefix: only digits, * and # may be in a prefix"},
      {kHeader + "+385,Croatia,national,0,0.6,60,60,0,\n", "2:1: prefix: only digits, * and # may be in a prefix"},
      {kHeader + "01,,local,0,0.6,60,60,0,\n", "2:4: destination: empty"},
      {kHeader + "01,\xC8" "akovec,local,0,0.6,60,60,0,\n", "2:4: destination: a name that is not UTF-8"},
      {kHeader + "01,\"Zag\nreb\",local,0,0.6,60,60,0,\n", "2:4: destination: a control character in a name"},
      {kHeader + kRow + "01,Zagreb again,local,0,0.5,60,60,0,\n", "3:1: the same prefix and valid_from as line 2"},
      {kHeader + ",Other,other,0,1,60,60,0,\n,Rest,other,0,1,60,60,0,\n",
       "3:1: the same prefix and valid_from as line 2"},
      {kHeader + "01,Zagreb,local,0,0.6,60,60,0\n", "2:30: 9 fields expected, found 8"},
      {kHeader + "01,Zagreb,local,0,0.6,60,60,0,,x\n", "2:32: 9 fields expected, found 10"},
      {kHeader + "01,\"Zagreb,local,0,0.6,60,60,0,\n", "2:4: a quoted field that never ends"},
      {kHeader + "01,\"Zag\"reb,local,0,0.6,60,60,0,\n", "2:9: text after the closing quote"},
      {kHeader + "01,Zag\"reb,local,0,0.6,60,60,0,\n", "2:7: a quote inside a field that does not start with one"},
      {kHeader + "01,Zagreb\r,local,0,0.6,60,60,0,\n", "2:10: a carriage return without a line feed"},
      // Characters, not bytes: the C with caron is two bytes.
      {kHeader + "01,\xC4\x8C" "akovec,locl,0,0.6,60,60,0,\n", std::string("2:12: ") + kClassFault},
      {"\xEF\xBB\xBF" + kHeader + "01,Zagreb,locl,0,0.6,60,60,0,\n", std::string("2:11: ") + kClassFault},
      // A quoted line end moves the rest of the record to the next line.
      {kHeader + "01,\"Grad\nZagreb\"x,locl\n", "3:8: text after the closing quote"},
      {kHeader + "01,\"\"\"Zagreb\"\" d.d.\",locl,0,0.6,60,60,0,\n", std::string("2:22: ") + kClassFault},
      // The first fault in file order, whatever comes after it.
      {kHeader + "01,Zagreb,locl,0,0.6,60,60,0,\n02,\"never ends\n", std::string("2:11: ") + kClassFault},
      {kHeader + "\r\n\r\n" + kRow + "09,Mobile,mobile,0,-1,30,6,0,\r\n", "5:20: per_minute: a negative amount"},
      {kHeader + kRow + "02,Osijek,national", "3:19: 9 fields expected, found 3"},
  };
  for (const FaultCase& c : cases) {
    const TariffLoad load = ReadTariff(c.text, "t.csv");
    EXPECT_FALSE(load.tariff.has_value()) << c.text;
    // The name passed in leads the message, so the table leaves it out.
    EXPECT_EQ(load.error, "t.csv:" + c.fault) << c.text;
  }
}

TEST(TariffReader, ReadsQuotingLineEndsAndDates) {
  // A byte order mark, a quoted comma, doubled quotes, a blank line and a last record without a
  // line end must all be accepted.
  const std::string text =
      "\xEF\xBB\xBF"
      "prefix,destination,class,connect_fee,per_minute,first_s,next_s,minimum,valid_from\r\n"
      "060,\"Premium, \"\"info\"\" lines\",premium,0.1,2.3456,60,60,0.5,2024-02-29\r\n"
      "\r\n"
      "*21#,Forwarding,other,0,0,1,1,0,\r\n"
      ",Elsewhere,other,0,1,30,6,0,";
  const TariffLoad load = ReadTariff(text, "t.csv");
  ASSERT_TRUE(load.tariff.has_value()) << load.error;
  const auto& rows = load.tariff->rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].line, 2);
  EXPECT_EQ(rows[0].prefix, "060");
  EXPECT_EQ(rows[0].destination, "Premium, \"info\" lines");
  EXPECT_EQ(rows[0].callClass, CallClass::kPremium);
  // Amounts are whole ten-thousandths, so the four decimals allowed are kept exactly: 0.1 is 1000
  // and 2.3456 is 23456.
  EXPECT_EQ(rows[0].connectFee, 1000);
  EXPECT_EQ(rows[0].perMinute, 23456);
  EXPECT_EQ(rows[0].minimum, 5000);
  // The date becomes one number, with year, month and day side by side, and its text is kept too.
  // 29 February passes here because 2024 is a leap year; the same day of 2023 is refused above.
  EXPECT_EQ(rows[0].validFrom, 20240229);
  EXPECT_EQ(rows[0].validFromText, "2024-02-29");
  EXPECT_EQ(rows[1].line, 4);
  EXPECT_EQ(rows[1].prefix, "*21#");
  EXPECT_EQ(rows[1].validFrom, kAlwaysValid);
  EXPECT_EQ(rows[2].line, 5);
  // An empty prefix is accepted, although an empty destination is a fault.
  EXPECT_EQ(rows[2].prefix, "");
  EXPECT_EQ(rows[2].firstSeconds, 30);
  EXPECT_EQ(rows[2].nextSeconds, 6);
  EXPECT_EQ(load.tariff->sha256().size(), 64u);
}

TEST(TariffReader, AMissingFileIsNamed) {
  const TariffLoad load = ReadTariffFile("/nonexistent/tariff.csv");
  EXPECT_FALSE(load.tariff.has_value());
  EXPECT_EQ(load.error, "/nonexistent/tariff.csv: cannot read: No such file or directory");
}

}  // namespace
}  // namespace smdr::host::accounting
