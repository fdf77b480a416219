// The web pages' texts: escaping, query strings, amounts and dates for
// people, the dashboard's periods, Basic credentials.
#include <gtest/gtest.h>

#include "web/basic_auth.h"
#include "web/dashboard_period.h"
#include "web/html_writer.h"
#include "web/people_format.h"
#include "web/query_string.h"

namespace smdr::host::web {
namespace {

TEST(WebEscape, EveryMarkupByteBecomesAnEntityAndEveryOtherByteStaysReadable) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"\"><img src=x onerror='a'>", "&quot;&gt;&lt;img src=x onerror=&#39;a&#39;&gt;"},
      {"R&D", "R&amp;D"},
      {"tab\there\x7f", "tab\\x09here\\x7f"},
      {"\xc4\x8d ok", "\xc4\x8d ok"},           // UTF-8 passes
      {"\xe8 \xc0\xaf", "\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD"},  // not UTF-8, overlong
      {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},     // a surrogate
  };
  for (const auto& c : cases) {
    std::string out;
    AppendEscapedText(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
  const struct {
    std::string in;
    std::string out;
  } pbxCases[] = {
      {"po\xe8<\x01", "po\xc4\x8d&lt;\\x01"},  // Windows-1250 č
      {"2<0&1'\"", "2&lt;0&amp;1&#39;&quot;"},   // printable ASCII only
      {"", ""},
  };
  for (const auto& c : pbxCases) {
    std::string pbx;
    AppendEscapedPbxText(pbx, c.in);
    EXPECT_EQ(pbx, c.out) << c.in;
  }
}

TEST(WebQuery, DecodesPairsAndRefusesWhatIsBroken) {
  Parameters parameters;
  std::string error;
  ASSERT_TRUE(ParseQuery("a=1&b=x+y%26z&&c&d=%3C", parameters, error));
  const Parameters expected = {{"a", "1"}, {"b", "x y&z"}, {"c", ""}, {"d", "<"}};
  EXPECT_EQ(parameters, expected);
  // A pair splits at its first '=' only; the order of the pairs is kept.
  ASSERT_TRUE(ParseQuery("z=2&=v&a==b&%7A=%c4%8D", parameters, error));
  const Parameters split = {{"z", "2"}, {"", "v"}, {"a", "=b"}, {"z", "\xc4\x8d"}};
  EXPECT_EQ(parameters, split);
  for (const std::string& bad : {std::string("a=%2"), std::string("a=%zz"), std::string("a=%u0041"),
                                std::string("a=1&b=%"), std::string("a=") + std::string(1025, 'x'),
                                std::string(4097, 'a')}) {
    EXPECT_FALSE(ParseQuery(bad, parameters, error)) << bad;
    EXPECT_EQ(error.find(bad.substr(0, 3)), std::string::npos) << "the message repeats the query";
  }
  std::string many;
  for (int i = 0; i < 33; ++i) many += "p=1&";
  EXPECT_FALSE(ParseQuery(many, parameters, error));
  EXPECT_EQ(Link("/calls", {{"extension", "2 0/1"}, {"class", ""}, {"since", "<&>"}}),
            "/calls?extension=2%200%2F1&since=%3C%26%3E");
}

TEST(WebFormat, NumbersDurationsAmountsAndDatesForPeople) {
  const struct {
    std::string got;
    std::string want;
  } cases[] = {
      {Count(0), "0"},
      {Count(999), "999"},
      {Count(1234567), "1,234,567"},
      {Count(-1000), "-1,000"},
      {CallDuration(42), "0:42"},
      {CallDuration(725), "12:05"},
      {CallDuration(3723), "1:02:03"},
      {TotalDuration(59), "59 s"},
      {TotalDuration(720), "12 min"},
      {TotalDuration(11100), "3 h 05 min"},
      {Money(123450, "EUR"), "1,234.50 EUR"},
      {Money(5, ""), "0.05"},
      {Money(-199, "EUR"), "-1.99 EUR"},
      {Day("1999-12-28"), "Tue 28 Dec 1999"},
      {Day("2000-02-29"), "Tue 29 Feb 2000"},
      {Moment("2049-12-31 16:20:00"), "Fri 31 Dec 2049 16:20"},
      {Day("garbage"), "garbage"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(WebPeriod, NamedPeriodsAroundToday) {
  const struct {
    std::string today;
    std::string name;
    std::string from;
    std::string to;
  } cases[] = {
      {"2024-02-14", "", "2024-02-01", "2024-02-29"},
      {"2023-02-14", "this_month", "2023-02-01", "2023-02-28"},
      {"2024-01-10", "last_month", "2023-12-01", "2023-12-31"},
      {"2024-03-31", "last_month", "2024-02-01", "2024-02-29"},
      {"2024-02-14", "this_week", "2024-02-12", "2024-02-18"},  // a Wednesday
      {"2024-02-12", "last_week", "2024-02-05", "2024-02-11"},  // a Monday
      {"2024-02-18", "today", "2024-02-18", "2024-02-18"},
      // The command line's spelling too.
      {"2024-03-31", "last-month", "2024-02-01", "2024-02-29"},
      {"2024-02-12", "last-week", "2024-02-05", "2024-02-11"},
      {"2024-02-14", "this-week", "2024-02-12", "2024-02-18"},
  };
  for (const auto& c : cases) {
    DashboardPeriod period;
    std::string error;
    Parameters parameters;
    if (!c.name.empty()) parameters.emplace_back("period", c.name);
    ASSERT_TRUE(ReadDashboardPeriod(parameters, c.today, period, error)) << error;
    EXPECT_EQ(period.from + " " + period.to, c.from + " " + c.to) << c.today << " " << c.name;
    // The page names its period in its own spelling, whichever was asked.
    EXPECT_EQ(period.name.find('-'), std::string::npos) << c.name;
  }
  const Parameters bad[] = {
      {{"from", "2024-01-01"}},
      {{"from", "2024-02-01"}, {"to", "2024-01-01"}},
      {{"from", "2000-01-01"}, {"to", "2020-01-01"}},
      {{"from", "2024-02-30"}, {"to", "2024-03-01"}},
      {{"period", "someday"}},
      {{"period", "last month"}},
  };
  for (const Parameters& parameters : bad) {
    DashboardPeriod period;
    std::string error;
    EXPECT_FALSE(ReadDashboardPeriod(parameters, "2024-02-14", period, error)) << parameters[0].second;
  }
}

TEST(WebAuth, BasicCredentialsCarryThePasswordWhateverTheUser) {
  const struct {
    std::string header;
    bool accepted;
  } cases[] = {
      {"Basic dTpzM2NyZXQ=", true},      // u:s3cret
      {"basic  OnMzY3JldA==", true},     // :s3cret
      {"Basic dTpzM2NyZXQ", true},       // without padding
      {"Basic dTpzM2NyZXQx", false},     // u:s3cret1
      {"Basic dTpzM2NyZQ==", false},     // u:s3cre
      {"Basic czNjcmV0", false},         // no colon
      {"Bearer dTpzM2NyZXQ=", false},
      {"Basic dT!zM2NyZXQ=", false},
      {"Basic dTpzM2NyZXQ==", false},    // a '=' too many
      {"Basic dTpzM2Ny=XQ=", false},     // a '=' inside
      {"Basic dTpzM2NyZXQxM", false},    // a length no encoding has
      {"Basic OnMzY3JldA", true},        // :s3cret, without padding
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(AuthorizationCarries(c.header, "s3cret"), c.accepted) << c.header;
  EXPECT_TRUE(SameSecret("abc", "abc"));
  EXPECT_FALSE(SameSecret("abc", "abd"));
  EXPECT_FALSE(SameSecret("ab", "abc"));
  EXPECT_FALSE(SameSecret("abcd", "abc"));
}

}  // namespace
}  // namespace smdr::host::web
