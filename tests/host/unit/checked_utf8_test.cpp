#include "store/text_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace smdr::host {
namespace {

TEST(CheckedUtf8, WellFormedCharactersStayAndEverythingElseIsEscaped) {
  const struct {
    std::string input;
    const char* shown;
    const char* json;
  } cases[] = {
      {"Prodaja", "Prodaja", "Prodaja"},
      {"ka\xC5\xA1" "a \xE2\x82\xAC \xF0\x9F\x93\x9E", "ka\xC5\xA1" "a \xE2\x82\xAC \xF0\x9F\x93\x9E",
       "ka\xC5\xA1" "a \xE2\x82\xAC \xF0\x9F\x93\x9E"},
      {"a\x1b[2Jb\n", "a\\x1b[2Jb\\x0a", "a\\u001b[2Jb\\u000a"},
      {"del\x7f", "del\\x7f", "del\\u007f"},
      {"c1 \xC2\x9B", "c1 \\xc2\\x9b", "c1 \\u009b"},
      {"stray \xFF\xE8", "stray \\xff\\xe8", "stray \\u00ff\\u00e8"},
      {"cut \xE2\x82", "cut \\xe2\\x82", "cut \\u00e2\\u0082"},
      {"overlong \xC0\xAF", "overlong \\xc0\\xaf", "overlong \\u00c0\\u00af"},
      {"surrogate \xED\xA0\x80", "surrogate \\xed\\xa0\\x80", "surrogate \\u00ed\\u00a0\\u0080"},
      {"say \"hi\" \\", "say \"hi\" \\", "say \\\"hi\\\" \\\\"},
      {std::string("nul\0x", 5), "nul\\x00x", "nul\\u0000x"},
  };
  for (const auto& testCase : cases) {
    std::string shown;
    AppendCheckedUtf8(shown, testCase.input);
    EXPECT_EQ(shown, testCase.shown) << testCase.input;
    std::string json;
    AppendJsonUtf8String(json, testCase.input);
    EXPECT_EQ(json, testCase.json) << testCase.input;
  }
}

}  // namespace
}  // namespace smdr::host
