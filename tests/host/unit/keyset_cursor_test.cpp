/*
 * Checks that a cursor built part by part with CursorWriter can be split again by CursorParts, and
 * that IsCursorShaped refuses strings of another shape. The shape is a list of part kinds given by
 * the caller; it must match the order in which the parts were written.
 */
#include "query/keyset_cursor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace smdr::host {
namespace {

const std::vector<CursorPart> kShape = {CursorPart::kText, CursorPart::kNumber, CursorPart::kText};

// Text may hold the separating dot, a NUL or a byte that is not UTF-8.
TEST(KeysetCursor, WhatIsWrittenReadsBackWhateverTheBytes) {
  const struct {
    std::string first;
    int64_t number;
    std::string last;
  } cases[] = {
      {"2026-01-12 08:11:00", 42, "desk"},
      {"", -1, ""},
      {std::string("a.b\0\xff", 5), 999999999999999999, "<&>"},
  };
  for (const auto& testCase : cases) {
    const std::string cursor = CursorWriter().Text(testCase.first).Number(testCase.number).Text(testCase.last).cursor();
    ASSERT_TRUE(IsCursorShaped(cursor, kShape)) << cursor;
    EXPECT_EQ(CursorParts(cursor, kShape),
              (std::vector<std::string>{testCase.first, std::to_string(testCase.number), testCase.last}));
  }
}

// Half a digit pair, as in 616, is refused, and so is a number of 19 digits; 18 pass above.
TEST(KeysetCursor, OnlyTheShapeItWasWrittenInIsTaken) {
  const struct {
    const char* cursor;
    bool taken;
  } cases[] = {
      {"6162.7.64", true},      {"6162.-7.64", true},  {"6162.7", false},       {"6162.7.64.1", false},
      {"616.7.64", false},      {"6G62.7.64", false},  {"6162.x.64", false},    {"6162..64", false},
      {"6162.-.64", false},     {"6162.7.6A", false},  {"6162.1234567890123456789.64", false},
      {"", false},
  };
  for (const auto& testCase : cases) {
    EXPECT_EQ(IsCursorShaped(testCase.cursor, kShape), testCase.taken) << testCase.cursor;
  }
}

}  // namespace
}  // namespace smdr::host
