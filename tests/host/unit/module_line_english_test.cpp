/*
 * Checks the English rendering of the lines a module logs, and what is derived from it: the kind
 * of line, the reason a call was rejected and whether the line is about a call at all. One table
 * of known lines drives these tests, so a line added there is checked by each of them. A second
 * list holds near misses that must come back as unknown. The last test stands apart and covers how
 * the log language is chosen, by name or from locale settings.
 */
#include "session/module_line_english.h"

#include <gtest/gtest.h>

#include <string>

#include "session/log_language.h"

namespace smdr::host {
namespace {

// One line with its expected rendering and kind. The free fields are the hard part: in "SMDR ver 1
// (x) (y)" the setting runs to the last bracket and gives "x) (y".
struct KnownLine {
  // Literals are split after some byte escapes, as in "\xC8" "ekam", because a hex escape would
  // otherwise swallow the e as one more digit.
  const char* module;  // Windows-1250, as the module writes it
  const char* english;
  ModuleLineKind kind;
};

// Every line the module writes, and lines whose free fields hold what a PBX
// may send: the fixed words around them must not be confused by it.
const KnownLine kKnownLines[] = {
    {"SMDR ver 2 (VER 2)", "Started: SMDR layout 2 (version setting \"VER 2\")", ModuleLineKind::kStart},
    {"SMDR ver 1 ()", "Started: SMDR layout 1 (version setting \"\")", ModuleLineKind::kStart},
    {"SMDR ver 1 (x) (y)", "Started: SMDR layout 1 (version setting \"x) (y\")", ModuleLineKind::kStart},
    {"Primljeno je - Razgovor sa broja 201, pozvano 0123456, impulsi 12, po\xE8" "etak 05.03.2007. 14:07, "
     "trajanje 00:02:31",
     "Call received: extension 201, dialled 0123456, pulses 12, start 05.03.2007 14:07, duration 00:02:31",
     ModuleLineKind::kCallAccepted},
    {"Primljeno je - Razgovor sa broja , pozvano , impulsi 0, po\xE8" "etak 29.02.2000. 00:00, trajanje "
     "99:59:59",
     "Call received: extension , dialled , pulses 0, start 29.02.2000 00:00, duration 99:59:59",
     ModuleLineKind::kCallAccepted},
    {"Primljeno je - Razgovor sa broja 20\x9A, pozvano *#1, impulsi 5, pozvano 7, impulsi -2147483648, "
     "po\xE8" "etak 31.12.2049. 23:59, trajanje 00:00:01",
     "Call received: extension 20\x9A, dialled *#1, impulsi 5, pozvano 7, pulses -2147483648, "
     "start 31.12.2049 23:59, duration 00:00:01",
     ModuleLineKind::kCallAccepted},
    {"Primljeno je - Razgovor s pogre\x9Anim datumom (29.02.2001), sa broja 201, pozvano 0992052994, impulsi 9",
     "Call not stored, wrong date (29.02.2001): extension 201, dialled 0992052994, pulses 9",
     ModuleLineKind::kCallWrongDate},
    {"Primljeno je - Razgovor s pogre\x9Anim datumom (-5.00.1950), sa broja 1, pozvano 2, impulsi 0",
     "Call not stored, wrong date (-5.00.1950): extension 1, dialled 2, pulses 0",
     ModuleLineKind::kCallWrongDate},
    {"Primljeno je - Razgovor s pogre\x9Anim vremenom (24:00), sa broja 316, pozvano 021664070, impulsi 0",
     "Call not stored, wrong start time (24:00): extension 316, dialled 021664070, pulses 0",
     ModuleLineKind::kCallWrongTime},
    {"Primljeno je - Razgovor s pogre\x9Anim trajanjem 01:75:10), sa broja 357, pozvano 3489711, impulsi 3",
     "Call not stored, wrong duration (01:75:10): extension 357, dialled 3489711, pulses 3",
     ModuleLineKind::kCallWrongDuration},
    {"Primljeno je - Razgovor s pogre\x9Anim trajanjem 00:00:-1), sa broja 2, pozvano , impulsi 0",
     "Call not stored, wrong duration (00:00:-1): extension 2, dialled , pulses 0",
     ModuleLineKind::kCallWrongDuration},
    {"Razgovor nije spremljen - nema impulsa", "Call not stored: no pulses and no duration",
     ModuleLineKind::kCallNotStored},
    {"Prekinuta je veza sa telefonskom centralom", "Connection to the PBX lost",
     ModuleLineKind::kConnectionLost},
    {"Ponovo je uspostavljena veza sa telefonskom centralom", "Connection to the PBX re-established",
     ModuleLineKind::kConnectionBack},
    {"Prijava na tel. centralu....", "Logging in to the PBX...", ModuleLineKind::kLoginStarted},
    {"Prijava nije uspjela, prekidam konekciju", "Login failed; closing the connection",
     ModuleLineKind::kLoginFailed},
    {"\xC8" "ekam na prompt prijave", "Waiting for the login prompt", ModuleLineKind::kAwaitingLoginPrompt},
    {"\xC8" "ekam na unos username-a", "Waiting for the user name prompt",
     ModuleLineKind::kAwaitingUserNamePrompt},
    {"\xC8" "ekam na unos lozinke", "Waiting for the password prompt", ModuleLineKind::kAwaitingPasswordPrompt},
    {"Uspje\x9A" "no prijavljeno", "Login dialogue completed: password sent (the PBX's answer to it is not read)",
     ModuleLineKind::kLoginDialogueDone},
    {"Neuspjelo slanje", "Sending to the PBX failed", ModuleLineKind::kSendFailed},
};

TEST(ModuleLineEnglish, EveryKnownLineIsRenderedWithItsValues) {
  // A dialled number may itself contain the words around it: with "*#1, impulsi 5, pozvano 7,
  // impulsi -2147483648" the extension ends at the first "pozvano" and the pulses start at the
  // last "impulsi". Bytes in a free field, such as \x9A, pass through unconverted.
  for (const KnownLine& line : kKnownLines) {
    EXPECT_EQ(ModuleLineInEnglish(line.module), std::optional<std::string>(line.english)) << line.module;
    EXPECT_EQ(KindOfModuleLine(line.module), line.kind) << line.module;
    // Starts with text in place, to show that the rendering is added after it and does not replace
    // it.
    std::string out = "stamp ";
    EXPECT_EQ(AppendModuleLineInEnglish(line.module, out), line.kind);
    EXPECT_EQ(out, std::string("stamp ") + line.english);
  }
}

// Most of these differ from a known line in one detail: a trailing space, a missing comma, a
// lower-case first letter or one dot too few. A match must cover the line from its first byte to
// its last, so each is unknown. The wrong-duration line is known only without its opening bracket,
// and the form with the bracket is refused.
TEST(ModuleLineEnglish, UnknownLinesAreLeftAlone) {
  const char* const unknown[] = {
      "",
      "Something the host does not know",
      "SMDR ver x (VER 2)",
      "SMDR ver 2 (VER 2",
      "Primljeno je - Razgovor sa broja 201",
      "Primljeno je - Razgovor sa broja 201, pozvano 12, impulsi 12",  // the start and duration are missing
      "Primljeno je - Razgovor sa broja 201, pozvano 12, impulsi x, po\xE8" "etak 05.03.2007. 14:07, trajanje "
      "00:02:31",
      "Primljeno je - Razgovor sa broja 201, pozvano 12, impulsi 1, po\xE8" "etak 05.03.2007. 14:07, trajanje "
      "00:02:31 ",
      "Primljeno je - Razgovor sa broja 201 pozvano 12, impulsi 1, po\xE8" "etak 05.03.2007. 14:07, trajanje "
      "00:02:31",
      "Primljeno je - Razgovor s pogre\x9Anim datumom (29.02), sa broja 201, pozvano 1, impulsi 9",
      "Primljeno je - Razgovor s pogre\x9Anim vremenom (24:00), sa broja 316, pozvano 1, impulsi 0 TR",
      "Primljeno je - Razgovor s pogre\x9Anim trajanjem (01:75:10), sa broja 357, pozvano 1, impulsi 3",
      "Razgovor nije spremljen - nema impulsa ",
      "Prijava na tel. centralu...",
      "\xC4\x8C" "ekam na prompt prijave",  // UTF-8, not the module's Windows-1250
      "uspje\x9A" "no prijavljeno",
  };
  for (const char* line : unknown) {
    EXPECT_EQ(ModuleLineInEnglish(line), std::nullopt) << line;
    EXPECT_EQ(KindOfModuleLine(line), ModuleLineKind::kUnknown) << line;
    EXPECT_EQ(RejectReasonOf(line), std::nullopt) << line;
    // A line can match for a while and then fail, as the one with "impulsi x" does. Nothing of it
    // may be left in the output, so the caller can still append the original line.
    std::string out = "kept";
    EXPECT_EQ(AppendModuleLineInEnglish(line, out), ModuleLineKind::kUnknown);
    EXPECT_EQ(out, "kept");
  }
}

TEST(ModuleLineEnglish, RejectReasonOfEveryLine) {
  for (const KnownLine& line : kKnownLines) {
    // Stays empty for the other kinds, so an accepted call or a lost connection must give no
    // reason.
    std::optional<RejectReason> expected;
    if (line.kind == ModuleLineKind::kCallWrongDate) expected = RejectReason::kDate;
    if (line.kind == ModuleLineKind::kCallWrongTime) expected = RejectReason::kTime;
    if (line.kind == ModuleLineKind::kCallWrongDuration) expected = RejectReason::kDuration;
    if (line.kind == ModuleLineKind::kCallNotStored) expected = RejectReason::kNoPulses;
    EXPECT_EQ(RejectReasonOf(line.module), expected) << line.module;
  }
  const std::pair<RejectReason, std::string> words[] = {{RejectReason::kDate, "date"},
                                                        {RejectReason::kTime, "time"},
                                                        {RejectReason::kDuration, "duration"},
                                                        {RejectReason::kNoPulses, "no-pulses"}};
  // Both sides are compared as std::string, so the text counts and not a pointer.
  for (const auto& [reason, word] : words) EXPECT_EQ(std::string(RejectReasonName(reason)), word);
}

TEST(ModuleLineEnglish, CallLinesAreTheFiveKindsWithACall) {
  int callLines = 0;
  for (const KnownLine& line : kKnownLines) {
    // A line is about a call if the call was accepted or has a reject reason. This ties IsCallLine
    // to RejectReasonOf: a new reject kind has to be known to both.
    const bool expected = line.kind == ModuleLineKind::kCallAccepted || RejectReasonOf(line.module).has_value();
    EXPECT_EQ(IsCallLine(line.kind), expected) << line.module;
    callLines += expected ? 1 : 0;
  }
  // The table holds 3 accepted calls, 2 wrong dates, 1 wrong time, 2 wrong durations and 1 call
  // not stored. The fixed total keeps the loop from passing on a table that has lost its call
  // lines; it changes when such a line is added.
  EXPECT_EQ(callLines, 9);
  EXPECT_FALSE(IsCallLine(ModuleLineKind::kUnknown));
}

TEST(LogLanguage, ChosenByNameOrFromTheLocale) {
  EXPECT_EQ(LogLanguageNamed("en"), LogLanguage::kEnglish);
  EXPECT_EQ(LogLanguageNamed("hr"), LogLanguage::kCroatian);
  // Names are matched exactly, so "HR" is refused, unlike the layout names, where case does not
  // matter.
  EXPECT_EQ(LogLanguageNamed("HR"), std::nullopt);
  EXPECT_EQ(LogLanguageNamed(""), std::nullopt);

  // The three settings in order of rank. The first that is neither null nor empty decides alone:
  // "C" in lcAll gives English although lang is hr_HR.UTF-8, while an empty lcAll passes the
  // choice on to lcMessages.
  struct LocaleCase {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    LogLanguage expected;
  };
  const LocaleCase cases[] = {
      {nullptr, nullptr, nullptr, LogLanguage::kEnglish},
      {nullptr, nullptr, "hr_HR.UTF-8", LogLanguage::kCroatian},
      {nullptr, nullptr, "C.UTF-8", LogLanguage::kEnglish},
      {"", "", "hr", LogLanguage::kCroatian},
      {nullptr, "en_GB.UTF-8", "hr_HR.UTF-8", LogLanguage::kEnglish},
      {"hr_HR", "en_US.UTF-8", "en_US.UTF-8", LogLanguage::kCroatian},
      {"C", nullptr, "hr_HR.UTF-8", LogLanguage::kEnglish},
      {"", "hr_BA", nullptr, LogLanguage::kCroatian},
      {nullptr, nullptr, "hu_HU", LogLanguage::kEnglish},
  };
  // The language part decides, not the region: hr, hr_HR and hr_BA all give Croatian, and hu_HU
  // gives English although it too starts with an h. With nothing set, the result is English.
  for (const LocaleCase& c : cases) {
    // A null setting is printed as a dash, because streaming a null char pointer is undefined.
    EXPECT_EQ(LogLanguageOfLocale(c.lcAll, c.lcMessages, c.lang), c.expected)
        << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

}  // namespace
}  // namespace smdr::host
