/*
 * Checks how a call is priced, from the text of a tariff to whole cents. ReadTariff turns the CSV
 * into a tariff, and Rater picks a row by the dialled number and the date, then charges by seconds
 * or by pulses. The cost functions are also called directly, with a hand-made row and with amounts
 * near the limits of int64_t. Amounts are held in ten-thousandths and become cents only at the
 * end. A call that cannot be priced comes back unrated and without a cost, which is not the same
 * as a cost of 0.
 */
#include "accounting/rater.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "accounting/cost.h"
#include "accounting/directory.h"
#include "accounting/money.h"
#include "accounting/tariff_reader.h"

namespace smdr::host::accounting {
namespace {

// per_minute 0.6 is one cent a billed second, so most costs below are the
// billed seconds.
const char kTariff[] =
    "prefix,destination,class,connect_fee,per_minute,first_s,next_s,minimum,valid_from\n"
    "01,Zagreb,local,0,0.6,60,60,0,\n"                       // 2
    "09,Mobile,mobile,0,0.6,30,6,0,\n"                       // 3
    "091,Mobile A,mobile,0.1,0.6,1,1,0.5,\n"                 // 4
    "00,International,international,0,0.6,1,1,0,\n"          // 5
    "0039,Italy,international,0,3.6,1,1,0,\n"                // 6
    "06,Special,other,0,0.3,60,60,0,\n"                      // 7
    "060,Premium,premium,0,0.6,60,60,0,2024-01-01\n"         // 8
    "060,Premium,premium,0,1.2,60,60,0,2024-07-01\n"         // 9
    "072,Shared cost,national,0.0049,0.0049,60,60,0,\n"      // 10
    "073,Half cent,national,0,0.005,1,1,0,\n"                // 11
    "074,Sixtieths,national,0,1,1,1,0,\n"                    // 12
    "0800,Freephone,free,0,0,1,1,0,\n";                      // 13

struct RateCase {
  const char* dialled;
  const char* date;
  int64_t seconds;
  int64_t pulses;
  const char* callClass;  // nullptr: unrated
  int64_t cents;
  int line;
};

// Seconds are billed as first_s and then in whole steps of next_s. At 30/6, 31 s become 30 + 6 =
// 36 and 37 s become 42. Rounding waits for the final sum: at 1 a minute, 1 s is 1.67 cents and
// gives 2, 2 s are 3.33 and give 3, and 3 s are exactly 5.
TEST(Rater, PricesEveryRuleAtItsEdges) {
  const TariffLoad load = ReadTariff(kTariff, "t.csv");
  ASSERT_TRUE(load.tariff.has_value()) << load.error;
  // 201 has to match as a whole number: it is internal and free even with 5 pulses, while 2011 is
  // no extension and finds no prefix either.
  const Directory directory({{"201", "Ana Horvat", "Sales"}});
  // A pulse costs 150 ten-thousandths, so 9 pulses are 13.5 cents, rounded to 14. With pulses
  // given, the seconds no longer set the price: the 61 s call costs 2 cents with one pulse and 120
  // without.
  const Rater rater(*load.tariff, &directory, ParseAmount("0.015").tenThousandths);
  const RateCase cases[] = {
      // 60/60
      {"014567890", "2024-03-01", 0, 0, "local", 0, 2},
      {"014567890", "2024-03-01", 1, 0, "local", 60, 2},
      {"014567890", "2024-03-01", 60, 0, "local", 60, 2},
      {"014567890", "2024-03-01", 61, 0, "local", 120, 2},
      {"014567890", "2024-03-01", 3601, 0, "local", 3660, 2},
      // 30/6
      {"0981063619", "2024-03-01", 0, 0, "mobile", 0, 3},
      {"0981063619", "2024-03-01", 1, 0, "mobile", 30, 3},
      {"0981063619", "2024-03-01", 30, 0, "mobile", 30, 3},
      {"0981063619", "2024-03-01", 31, 0, "mobile", 36, 3},
      {"0981063619", "2024-03-01", 36, 0, "mobile", 36, 3},
      {"0981063619", "2024-03-01", 37, 0, "mobile", 42, 3},
      {"0981063619", "2024-03-01", 359999, 0, "mobile", 360000, 3},
      // 1/1 with a connect fee of 10 cents and a minimum of 50
      {"0912345678", "2024-03-01", 0, 0, "mobile", 10, 4},
      {"0912345678", "2024-03-01", 1, 0, "mobile", 50, 4},
      {"0912345678", "2024-03-01", 40, 0, "mobile", 50, 4},
      {"0912345678", "2024-03-01", 41, 0, "mobile", 51, 4},
      {"0912345678", "2024-03-01", 359999, 0, "mobile", 360009, 4},
      // The longest prefix, dearer than the shorter one
      {"003929324497", "2024-03-01", 10, 0, "international", 60, 6},
      {"004919309752", "2024-03-01", 10, 0, "international", 10, 5},
      // valid_from: before the first row of 060 its shorter prefix prices it
      {"060123456", "2023-12-31", 60, 0, "other", 30, 7},
      {"060123456", "2024-01-01", 60, 0, "premium", 60, 8},
      {"060123456", "2024-06-30", 60, 0, "premium", 60, 8},
      {"060123456", "2024-07-01", 60, 0, "premium", 120, 9},
      // Rounded once per call: 0.49 + 0.49 of a cent is one cent
      {"0721234", "2024-03-01", 0, 0, "national", 0, 10},
      {"0721234", "2024-03-01", 60, 0, "national", 1, 10},
      {"0731234", "2024-03-01", 60, 0, "national", 1, 11},
      {"0731234", "2024-03-01", 59, 0, "national", 0, 11},
      {"0741234", "2024-03-01", 1, 0, "national", 2, 12},
      {"0741234", "2024-03-01", 2, 0, "national", 3, 12},
      {"0741234", "2024-03-01", 3, 0, "national", 5, 12},
      {"0800123456", "2024-03-01", 600, 0, "free", 0, 13},
      // Pulses at 0.015 each, the class still from the tariff
      {"0992052994", "2024-03-01", 160, 9, "mobile", 14, 3},
      {"014567890", "2024-03-01", 61, 1, "local", 2, 2},
      {"014567890", "2024-03-01", 61, 0, "local", 120, 2},
      // Unrated
      {"4640413", "2024-03-01", 60, 0, nullptr, 0, 0},
      {"", "2024-03-01", 60, 0, nullptr, 0, 0},
      {"2011", "2024-03-01", 60, 0, nullptr, 0, 0},
      {"014567890", "2024-02-30", 60, 0, nullptr, 0, 0},
      {"014567890", "2024-03-01", -1, 0, nullptr, 0, 0},
      // An extension of the directory
      {"201", "2024-03-01", 60, 5, "internal", 0, 0},
  };
  for (const RateCase& c : cases) {
    const Rating rating = rater.Rate(c.dialled, c.date, c.seconds, c.pulses);
    const std::string what = std::string(c.dialled) + " " + c.date + " " + std::to_string(c.seconds) + " s";
    if (c.callClass == nullptr) {
      EXPECT_FALSE(rating.rated) << what;
      EXPECT_FALSE(rating.costCents.has_value()) << what;
      // An unrated row has no class, cost or line to compare, so the checks below are skipped.
      continue;
    }
    ASSERT_TRUE(rating.rated) << what;
    EXPECT_STREQ(CallClassName(rating.callClass), c.callClass) << what;
    EXPECT_EQ(rating.costCents, std::optional<int64_t>(c.cents)) << what;
    EXPECT_EQ(rating.tariffLine, c.line) << what;
  }
}

TEST(Rater, TheEmptyPrefixPricesWhatNothingElseMatches) {
  const TariffLoad load = ReadTariff(
      "prefix,destination,class,connect_fee,per_minute,first_s,next_s,minimum,valid_from\n"
      "01,Zagreb,local,0,0.6,60,60,0,2024-01-01\n"
      ",Elsewhere,other,0,1.2,60,60,0,\n",
      "t.csv");
  ASSERT_TRUE(load.tariff.has_value()) << load.error;
  const Rater rater(*load.tariff);
  const Rating elsewhere = rater.Rate("4640413", "2024-03-01", 60, 0);
  EXPECT_EQ(elsewhere.destination, "Elsewhere");
  EXPECT_EQ(elsewhere.costCents, std::optional<int64_t>(120));
  EXPECT_EQ(rater.Rate("", "2024-03-01", 60, 0).tariffLine, 3);
  EXPECT_EQ(rater.Rate("014567890", "2023-12-31", 60, 0).tariffLine, 3);
  EXPECT_EQ(rater.Rate("014567890", "2024-01-01", 60, 0).tariffLine, 2);
}

TEST(Cost, ACallOfNoSecondsCostsTheConnectFeeAndNoMinimum) {
  // The row is filled by hand in ten-thousandths. For 31 s, 36 are billed: 1200 * 36 / 60 = 720,
  // plus 300 is 1020, which is above the minimum of 1000 and rounds to 10 cents.
  TariffRow row;
  row.connectFee = 300;  // 0.03
  row.perMinute = 1200;  // 0.12
  row.minimum = 1000;    // 0.10
  row.firstSeconds = 30;
  row.nextSeconds = 6;
  const struct {
    int64_t seconds;
    int64_t cents;
  } cases[] = {
      {0, 3},    // the connect fee alone: nothing billed, no minimum
      {1, 10},   // 0.03 + 0.12 * 30 / 60 = 0.09, raised to the minimum
      {30, 10},
      {31, 10},  // 0.03 + 0.12 * 36 / 60 = 0.102
      {60, 15},  // 0.03 + 0.12
  };
  for (const auto& c : cases) EXPECT_EQ(CallCostCents(row, c.seconds), std::optional<int64_t>(c.cents)) << c.seconds;
}

// Amounts at the upper limit must still come out exact, and a product too large for int64_t must
// give nullopt instead of a wrapped number.
TEST(Cost, TheLargestAmountsNeverOverflow) {
  TariffRow row;
  row.connectFee = kMaxAmount;
  row.perMinute = kMaxAmount;
  row.minimum = kMaxAmount;
  row.firstSeconds = 3600;
  row.nextSeconds = 3600;
  // 360000 s billed: (60 + 360000) * 999999999.9999 / 60, in cents.
  EXPECT_EQ(CallCostCents(row, 359999), std::optional<int64_t>(600099999999940));
  row.perMinute = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(CallCostCents(row, std::numeric_limits<int64_t>::max()), std::nullopt);
  // 99999 * 9999999999999 is 999989999999900001 ten-thousandths, which still fits; divided by 100
  // and rounded it is the value expected here.
  EXPECT_EQ(PulseCostCents(99999, kMaxAmount), std::optional<int64_t>(9999899999999000));
  EXPECT_EQ(PulseCostCents(std::numeric_limits<int64_t>::max(), kMaxAmount), std::nullopt);
}

}  // namespace
}  // namespace smdr::host::accounting
