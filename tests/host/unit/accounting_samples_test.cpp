// The sample tariff and directory load, and price calls like those of the
// sample log.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "accounting/directory.h"
#include "accounting/rater.h"
#include "accounting/tariff_reader.h"

namespace smdr::host::accounting {
namespace {

// The expected outcome of one call: cents is the price after rounding, while the sums beside the
// rows are in ten-thousandths.
struct SampleCall {
  const char* dialled;
  const char* date;
  int64_t seconds;
  const char* destination;
  const char* callClass;
  int64_t cents;
};

TEST(AccountingSamples, PriceCallsLikeTheSampleLog) {
  const TariffLoad tariff = ReadTariffFile(SMDR_SAMPLES_DIR "/tariff.csv");
  // The load is dereferenced below, so a file that fails to load must end the test here and show
  // its error.
  ASSERT_TRUE(tariff.tariff.has_value()) << tariff.error;
  const DirectoryLoad directory = ReadDirectoryFile(SMDR_SAMPLES_DIR "/directory.csv");
  ASSERT_TRUE(directory.directory.has_value()) << directory.error;
  EXPECT_EQ(directory.directory->entries().size(), 10u);
  // The rater takes the directory by address; both loads are declared before it and so outlive it.
  const Rater rater(*tariff.tariff, &*directory.directory);
  // By hand from the tariff's rows, in ten-thousandths of a euro.
  const SampleCall calls[] = {
      {"019405576", "2026-01-18", 19, "Zagreb", "local", 4},    // 133 + 310
      {"019405576", "2026-01-18", 61, "Zagreb", "local", 8},    // 133 + 2 * 310
      {"019405576", "2026-01-19", 61, "Zagreb", "local", 7},    // 133 + 2 * 265
      {"4640413", "2026-01-12", 120, "Zagreb", "local", 7},     // 133 + 2 * 265
      {"031976846", "2026-01-12", 129, "Osijek", "national", 13},        // 133 + 531 * 129 / 60
      {"0959320819", "2026-01-12", 89, "Mobile Telemach", "mobile", 31},  // 133 + 1991 * 90 / 60
      {"0981234567", "2026-01-12", 300, "Mobile HT", "mobile", 101},      // 133 + 1991 * 5
      {"0039534778768", "2026-01-12", 168, "Italy", "international", 76},  // 133 + 2654 * 168 / 60
      {"0012125550100", "2026-01-12", 60, "USA, Canada", "international", 21},  // 133 + 1991
      {"060123456", "2026-01-12", 5, "Premium information", "premium", 46},     // 4645
      {"0800123456", "2026-01-12", 300, "Freephone", "free", 0},
      {"202", "2026-01-12", 45, "Internal", "internal", 0},
      {"216", "2026-01-12", 45, "Extension", "internal", 0},
  };
  // The sum is rounded once, at the end. 61 seconds count as two minutes: on Sunday the 18th 133 +
  // 620 = 753 gives 8 cents, on Monday the 19th 133 + 530 = 663 gives 7. The 89 seconds to a
  // mobile count as 90: 133 + 2986.5 = 3119.5 gives 31.
  for (const SampleCall& call : calls) {
    const Rating rating = rater.Rate(call.dialled, call.date, call.seconds, 0);
    ASSERT_TRUE(rating.rated) << call.dialled;
    EXPECT_EQ(rating.destination, call.destination) << call.dialled;
    // Compares the characters; == would compare two pointers.
    EXPECT_STREQ(CallClassName(rating.callClass), call.callClass) << call.dialled;
    // Wrapped in an optional, a cost of 0 differs from no cost at all, which matters for the free
    // and internal calls.
    EXPECT_EQ(rating.costCents, std::optional<int64_t>(call.cents)) << call.dialled;
  }
}

}  // namespace
}  // namespace smdr::host::accounting
