// The sample tariff and directory load, and price the sample log's calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "accounting/directory.h"
#include "accounting/rater.h"
#include "accounting/tariff_reader.h"

namespace smdr::host::accounting {
namespace {

struct SampleCall {
  const char* dialled;
  int64_t seconds;
  const char* destination;
  const char* callClass;
  int64_t cents;
};

TEST(AccountingSamples, PriceTheSampleCalls) {
  const TariffLoad tariff = ReadTariffFile(SMDR_SAMPLES_DIR "/tariff.csv");
  ASSERT_TRUE(tariff.tariff.has_value()) << tariff.error;
  const DirectoryLoad directory = ReadDirectoryFile(SMDR_SAMPLES_DIR "/directory.csv");
  ASSERT_TRUE(directory.directory.has_value()) << directory.error;
  EXPECT_EQ(directory.directory->entries().size(), 10u);
  const Rater rater(*tariff.tariff, &*directory.directory);
  // As sample.smdr has them, on 2008-01-02, by hand from the tariff's rows.
  const SampleCall calls[] = {
      {"0992052994", 160, "Mobile HT", "mobile", 412},  // 0.0975 + 1.49 * 162 s / 60
      {"014567890", 682, "Zagreb", "local", 127},       // 0.0975 + 0.098 * 12 min
      {"031505816", 132, "Osijek", "national", 64},     // 0.0975 + 0.245 * 132 s / 60
      {"003929324497", 31, "Italy", "international", 209},
      {"6860253", 4479, "Zagreb", "local", 745},
      {"004919309752", 448, "Germany", "international", 1496},
      {"202", 45, "Internal", "internal", 0},
      {"216", 45, "Extension", "internal", 0},
  };
  for (const SampleCall& call : calls) {
    const Rating rating = rater.Rate(call.dialled, "2008-01-02", call.seconds, 0);
    ASSERT_TRUE(rating.rated) << call.dialled;
    EXPECT_EQ(rating.destination, call.destination) << call.dialled;
    EXPECT_STREQ(CallClassName(rating.callClass), call.callClass) << call.dialled;
    EXPECT_EQ(rating.costCents, std::optional<int64_t>(call.cents)) << call.dialled;
  }
}

}  // namespace
}  // namespace smdr::host::accounting
