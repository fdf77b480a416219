/*
 * Pins the money arithmetic at its limits: text to ten-thousandths, ten-thousandths to cents,
 * cents to printed text. These are the steps an amount takes in turn, and each is tested alone
 * with literal values, so a failure points at one step. The SHA-256 digests are checked here too,
 * against known values. The tests share no state and may run in any order.
 */
#include "accounting/money.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "accounting/sha256.h"

namespace smdr::host::accounting {
namespace {

struct AmountCase {
  const char* text;
  int64_t tenThousandths;
  const char* fault;  // nullptr when it is an amount
};

TEST(AccountingMoney, AmountsParseToTenThousandthsOrAreRefused) {
  // The largest amount, 999999999.9999, is 9999999999999 ten-thousandths. The 23-digit row would
  // not fit an int64_t, so the size must be refused before the digits wrap round to some smaller
  // amount.
  const AmountCase cases[] = {
      {"0", 0, nullptr},
      {"12", 120000, nullptr},
      {"0.05", 500, nullptr},
      {"1.2345", 12345, nullptr},
      {"007.5", 75000, nullptr},
      {"999999999.9999", 9999999999999, nullptr},
      {"", 0, "an amount is required"},
      {"-0.01", 0, "a negative amount"},
      {"1.23456", 0, "more than 4 decimals"},
      {"1000000000", 0, "an amount larger than 999999999.9999"},
      {"99999999999999999999999", 0, "an amount larger than 999999999.9999"},
      {"1.", 0, "not an amount (digits, a point and up to 4 decimals)"},
      {".5", 0, "not an amount (digits, a point and up to 4 decimals)"},
      {"+1", 0, "not an amount (digits, a point and up to 4 decimals)"},
      {"1,5", 0, "not an amount (digits, a point and up to 4 decimals)"},
      {"1.5 ", 0, "not an amount (digits, a point and up to 4 decimals)"},
      {"1e3", 0, "not an amount (digits, a point and up to 4 decimals)"},
  };
  for (const AmountCase& c : cases) {
    const ParsedAmount parsed = ParseAmount(c.text);
    if (c.fault == nullptr) {
      EXPECT_EQ(parsed.fault, nullptr) << c.text << ": " << parsed.fault;
      EXPECT_EQ(parsed.tenThousandths, c.tenThousandths) << c.text;
    } else {
      ASSERT_NE(parsed.fault, nullptr) << c.text;
      EXPECT_STREQ(parsed.fault, c.fault) << c.text;
    }
  }
}

TEST(AccountingMoney, TenThousandthsRoundHalfUpToCents) {
  // Half up means towards plus infinity, also below zero: -50 goes to 0, -51 to -1, and -150,
  // halfway between -1 and -2, to -1.
  const int64_t cases[][2] = {
      {0, 0},    {49, 0},   {50, 1},    {149, 1},   {150, 2},   {123450, 1235},
      {-49, 0},  {-50, 0},  {-51, -1},  {-150, -1},
      // ...807 and -...808 (-...58.08 is up to -...58): nothing overflows at the ends.
      {std::numeric_limits<int64_t>::max(), 92233720368547758},
      {std::numeric_limits<int64_t>::min(), -92233720368547758},
  };
  for (const auto& c : cases) EXPECT_EQ(RoundToCents(c[0]), c[1]) << c[0];
}

TEST(AccountingMoney, CentsPrintWithTwoDecimalsAndTheCurrency) {
  EXPECT_EQ(FormatCents(1235, "EUR"), "12.35 EUR");
  EXPECT_EQ(FormatCents(5, "EUR"), "0.05 EUR");
  // -5 / 100 is 0 and has no sign, so the minus must be written separately from the whole part.
  EXPECT_EQ(FormatCents(-5, "EUR"), "-0.05 EUR");
  EXPECT_EQ(FormatCents(-123400, "HRK"), "-1234.00 HRK");
  EXPECT_EQ(FormatCents(70, ""), "0.70");
  // The smallest int64_t has no positive counterpart: negating it to print its digits would
  // overflow.
  EXPECT_EQ(FormatCents(std::numeric_limits<int64_t>::min(), "X"), "-92233720368547758.08 X");
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 56 bytes: the length no longer fits the first padding block.
  EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // 1000000 bytes are exactly 15625 blocks of 64, so the padding takes a block of its own.
  EXPECT_EQ(Sha256Hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
}  // namespace smdr::host::accounting
