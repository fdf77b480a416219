/*
 * Checks how the text given to --layout is turned into a layout, into auto or into a refusal with
 * an error message, and how the list of names in that message reads.
 */
#include "detect/layout_names.h"

#include <gtest/gtest.h>

namespace smdr::host {
namespace {

using Kind = LayoutArgument::Kind;

TEST(LayoutNames, ArgumentInAnyCaseGivesTheCanonicalNameOrAutoOrIsRefused) {
  const struct {
    const char* text;
    Kind kind;
    const char* name;
  } cases[] = {
      {"VER 1", Kind::kLayout, "VER 1"},   {"ver 21", Kind::kLayout, "VER 21"},
      {"Ver a", Kind::kLayout, "VER A"},   {"vEr C", Kind::kLayout, "VER C"},
      {"auto", Kind::kAuto, "auto"},       {"AUTO", Kind::kAuto, "auto"},
      {"VER 6", Kind::kRefused, ""},       {"VER1", Kind::kRefused, ""},
      {" VER 2", Kind::kRefused, ""},      {"VER 2 ", Kind::kRefused, ""},
      {"", Kind::kRefused, ""},            {"VER 2\x1b", Kind::kRefused, ""},
  };
  for (const auto& c : cases) {
    // Only letter case is forgiven: a missing or extra space or a trailing control byte refuses
    // the text, and the name is then empty.
    const LayoutArgument argument = ParseLayoutArgument(c.text);
    EXPECT_EQ(argument.kind, c.kind) << c.text;
    EXPECT_EQ(argument.name, c.name) << c.text;
    if (c.kind != Kind::kRefused) continue;
    // Built from LayoutNameList, whose exact text is pinned by the test below.
    EXPECT_EQ(argument.error, "--layout takes one of " + LayoutNameList() + ", or auto");
  }
}

TEST(LayoutNames, ListNamesEveryLayoutOnce) {
  EXPECT_EQ(LayoutNameList(), "VER 1, VER 2, VER 21, VER 3, VER 4, VER 5, VER A, VER B, VER C");
}

}  // namespace
}  // namespace smdr::host
