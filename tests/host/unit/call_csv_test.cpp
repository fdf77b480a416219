// One call as the CSV line both `calls --csv` and /calls.csv write: a text
// a spreadsheet would run as a formula stays text, every other one as it is.
#include <gtest/gtest.h>

#include <string>

#include "query/call_csv.h"

namespace smdr::host {
namespace {

// Sets only the fields up to the currency, so each test can override the one it is about. The
// direction then prints as outgoing and the four fields after it stay empty. The cost is held in
// whole cents: 7 prints as 0.07.
CallListRow SampleRow() {
  CallListRow row;
  row.site = "hq";
  row.callStart = "2026-01-12 09:15:00";
  row.durationSeconds = 61;
  row.extension = "201";
  row.name = "Ana Horvat";
  row.department = "Sales";
  row.dialedNumber = "014640413";
  row.destination = "Zagreb";
  row.callClass = "local";
  row.costCents = 7;
  row.currency = "EUR";
  return row;
}

TEST(CallCsv, HeaderNamesEveryColumnOfTheLine) {
  EXPECT_STREQ(kCallCsvHeader,
               "site,call_start,duration_s,extension,name,department,dialed_number,destination,class,cost,currency,"
               "direction,trunk,caller_number,account_code,pbx_cost\r\n");
  EXPECT_EQ(CallCsvLine(SampleRow()),
            "hq,2026-01-12 09:15:00,61,201,Ana Horvat,Sales,014640413,Zagreb,local,0.07,EUR,outgoing,,,,\r\n");
}

TEST(CallCsv, FormulasInTextsStayText) {
  struct Case {
    const char* department;
    const char* field;
  };
  // Only the first character decides: =, +, - or @ there gets an apostrophe in front, while the =
  // inside "Sales = East" changes nothing. The apostrophe comes before the CSV quoting, so =a,b
  // first becomes '=a,b and is then put in double quotes because of its comma.
  const Case cases[] = {
      {"=cmd|x", "'=cmd|x"},
      {"+1", "'+1"},
      {"-2+3", "'-2+3"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"=a,b", "\"'=a,b\""},
      {"Sales = East", "Sales = East"},
      {"R&D", "R&D"},
      {"", ""},
  };
  for (const Case& c : cases) {
    CallListRow row = SampleRow();
    row.department = c.department;
    EXPECT_EQ(CallCsvLine(row),
              std::string("hq,2026-01-12 09:15:00,61,201,Ana Horvat,") + c.field +
                  ",014640413,Zagreb,local,0.07,EUR,outgoing,,,,\r\n")
        << c.department;
  }
  CallListRow row = SampleRow();
  row.dialedNumber = "+38514640413";
  // An unset optional prints as an empty field, so a call without a cost can be told from one that
  // cost 0.00.
  row.name.reset();
  row.costCents.reset();
  row.currency.reset();
  EXPECT_EQ(CallCsvLine(row), "hq,2026-01-12 09:15:00,61,201,,Sales,'+38514640413,Zagreb,local,,,outgoing,,,,\r\n");
}

TEST(CallCsv, AFurtherFieldOfADescribedLayoutKeepsItsBytesAndAFormulaStaysText) {
  CallListRow row = SampleRow();
  row.direction = "incoming";
  row.trunk = "T01";
  row.callerNumber = "+38598123456";
  row.accountCode = "=1+1";
  // 120 cents print as 1.20, in the same form as the cost but without a currency field beside it.
  row.pbxCostCents = 120;
  EXPECT_EQ(CallCsvLine(row), "hq,2026-01-12 09:15:00,61,201,Ana Horvat,Sales,014640413,Zagreb,local,0.07,EUR,"
                              "incoming,T01,'+38598123456,'=1+1,1.20\r\n");
}

}  // namespace
}  // namespace smdr::host
