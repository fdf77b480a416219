// The described-layouts module's own log lines as the host reads them: the
// English of each, and a call's further fields read by their byte counts
// whatever bytes they hold.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "session/module_line_english.h"

namespace smdr::host {
namespace {

// The raw lines hold single-byte letters such as \x9E and \xE8. Where the next letter is a hex
// digit the literal is split, as in "\xE8" "en", because the escape would otherwise take in the
// "e".
TEST(DescribedLines, EachLineOfTheModulesOwnInEnglish) {
  const struct {
    std::string raw;
    ModuleLineKind kind;
    std::string english;
  } cases[] = {
      {"SMDR opis maker-model (/usr/share/smdr-host/layouts/maker-model.toml)", ModuleLineKind::kDescribedStart,
       "Started: described layout maker-model (file /usr/share/smdr-host/layouts/maker-model.toml)"},
      {"Opis rasporeda nije ispravan: a.toml:3: unknown key \"x\"", ModuleLineKind::kDescriptionRefused,
       "The layout description is refused: a.toml:3: unknown key \"x\""},
      {"Mre\x9Ena veza s prijavom nije podr\x9E" "ana", ModuleLineKind::kNoLogin,
       "The described-layouts module performs no login: it reads no network link"},
      {"Presko\xE8" "en redak (uzorak 12)", ModuleLineKind::kLineSkipped, "Line skipped: skip pattern 12"},
      {"Presko\xE8" "en predug redak (1024 znakova)", ModuleLineKind::kLineSkipped,
       "Line skipped: longer than the layout's longest line (1024 characters kept)"},
      {"Dodatni podaci - vod 3:T01, pozivatelj 0:, konto 4:4471", ModuleLineKind::kCallDetails,
       "Call details: trunk T01, caller , account 4471"},
      // Lines that only look like them are no lines of the module.
      {"Presko\xE8" "en redak (uzorak x)", ModuleLineKind::kUnknown, ""},
      {"SMDR opis no-path", ModuleLineKind::kUnknown, ""},
      {"Dodatni podaci - vod 9:T01, pozivatelj 0:, konto 0:", ModuleLineKind::kUnknown, ""},
  };
  // A line that isn't recognised must leave the English text empty, not half written: "vod 9:"
  // takes "T01, pozi" as the trunk, and what follows is then no caller field.
  for (const auto& c : cases) {
    std::string english;
    EXPECT_EQ(AppendModuleLineInEnglish(c.raw, english), c.kind) << c.raw;
    EXPECT_EQ(english, c.english) << c.raw;
    // None of these lines may count as a call or as a rejected one, the call details line
    // included, or the host's counts would be off.
    EXPECT_FALSE(IsCallLine(c.kind)) << c.raw;
    EXPECT_FALSE(RejectReasonOf(c.raw).has_value()) << c.raw;
  }
}

// The count before each colon decides where a text ends. In "vod 15:, pozivatelj 1:" the trunk is
// the 15 bytes ", pozivatelj 1:", although they look like the next field.
TEST(DescribedLines, FurtherFieldsAreReadByTheirByteCounts) {
  const struct {
    std::string raw;
    std::optional<std::string> trunk, caller, account;
  } cases[] = {
      {"Dodatni podaci - vod 3:T01, pozivatelj 10:0398765432, konto 4:4471", "T01", "0398765432", "4471"},
      {"Dodatni podaci - vod 0:, pozivatelj 0:, konto 0:", "", "", ""},
      // Texts holding the line's own words and commas are read by length.
      {"Dodatni podaci - vod 15:, pozivatelj 1:, pozivatelj 10:, konto 1:, konto 2:\x9A\xE8",
       ", pozivatelj 1:", ", konto 1:", "\x9A\xE8"},
      {"Dodatni podaci - vod 3:T01, pozivatelj 0:, konto 5:4471", std::nullopt, std::nullopt, std::nullopt},
      {"Dodatni podaci - vod 3:T01, pozivatelj 0:, konto 3:4471", std::nullopt, std::nullopt, std::nullopt},
      {"Dodatni podaci - vod -1:T01, pozivatelj 0:, konto 0:", std::nullopt, std::nullopt, std::nullopt},
      {"Primljeno je - Razgovor sa broja 201, pozvano 0312345678, impulsi 0, po\xE8" "etak 14.12.2026. 08:03, "
       "trajanje 00:02:41", std::nullopt, std::nullopt, std::nullopt},
  };
  // A count past the end (5 for "4471"), one that leaves bytes over (3 for "4471") or a negative
  // one refuses the whole line; no field is returned alone.
  for (const auto& c : cases) {
    const std::optional<CallDetails> details = CallDetailsOf(c.raw);
    // The trunk stands for all three expected fields, as each row sets all of them or none.
    ASSERT_EQ(details.has_value(), c.trunk.has_value()) << c.raw;
    if (!details) continue;
    EXPECT_EQ(details->trunk, *c.trunk) << c.raw;
    EXPECT_EQ(details->caller, *c.caller) << c.raw;
    EXPECT_EQ(details->account, *c.account) << c.raw;
  }
}

}  // namespace
}  // namespace smdr::host
