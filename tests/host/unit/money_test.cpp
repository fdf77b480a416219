/*
 * Checks money kept as whole cents in int64_t: text read into cents, cents written back as text,
 * and a total divided by a count. The three tests share no state; each walks a table of inputs and
 * expected results.
 */
#include "query/money.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace smdr::host {
namespace {

// nullopt marks text that must be refused. Extra decimals pass only when they are zeros: "1.5000"
// is 150, while "1.505" is refused rather than rounded.
TEST(Money, AmountsBecomeExactCents) {
  const struct {
    const char* text;
    std::optional<int64_t> cents;
  } cases[] = {
      {"1.50", 150},     {"1.5", 150},   {"12", 1200},        {"0.01", 1},  {"0", 0},
      {"0.10", 10},      {"999999999.99", 99999999999}, {"1.505", std::nullopt},
      {"1.5000", 150},  {"1000000000", std::nullopt},
      {"1.", std::nullopt}, {".5", std::nullopt}, {"-1", std::nullopt}, {"+1", std::nullopt},
      {"1,50", std::nullopt}, {"1e2", std::nullopt}, {"", std::nullopt}, {"1000000000000", std::nullopt},
      {" 1", std::nullopt}, {"1.5 ", std::nullopt}, {"1..5", std::nullopt},
  };
  for (const auto& testCase : cases) {
    // No row expects -1, so a parse that reports success without writing cents fails the
    // comparison below.
    int64_t cents = -1;
    const bool parsed = ParseAmountCents(testCase.text, cents);
    EXPECT_EQ(parsed, testCase.cents.has_value()) << testCase.text;
    if (parsed && testCase.cents) {
      EXPECT_EQ(cents, *testCase.cents) << testCase.text;
    }
  }
}

// The smallest int64_t has no positive counterpart, so FormatCents cannot simply negate a negative
// amount before splitting it.
TEST(Money, CentsShowWithTwoDecimals) {
  const struct {
    int64_t cents;
    const char* text;
  } cases[] = {
      {0, "0.00"}, {5, "0.05"}, {150, "1.50"}, {-120, "-1.20"}, {-5, "-0.05"},
      {std::numeric_limits<int64_t>::min(), "-92233720368547758.08"},
  };
  for (const auto& testCase : cases) EXPECT_EQ(FormatCents(testCase.cents), testCase.text);
}

// Halves go away from zero: -10 / 4 is -2.5 and gives -3. The largest total is odd, so half of it
// rounds up, and adding to the total before dividing would overflow.
TEST(Money, AveragesRoundHalfUp) {
  const struct {
    int64_t total, count, average;
  } cases[] = {
      {10, 4, 3},   // 2.5
      {9, 4, 2},    // 2.25
      {11, 4, 3},   // 2.75
      {202, 3, 67}, {1, 2, 1}, {1, 3, 0}, {-10, 4, -3}, {-9, 4, -2}, {0, 7, 0},
      {std::numeric_limits<int64_t>::max(), 2, std::numeric_limits<int64_t>::max() / 2 + 1},
  };
  for (const auto& testCase : cases) {
    EXPECT_EQ(AverageHalfUp(testCase.total, testCase.count), testCase.average)
        << testCase.total << " / " << testCase.count;
  }
}

}  // namespace
}  // namespace smdr::host
