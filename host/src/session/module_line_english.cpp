/*
 * Recognises a raw log line of the module by its fixed Croatian words and, when given a buffer,
 * writes its English form there. Kind, rendering and reject reason come from one routine, Match,
 * which tries the described-layout lines, then received calls, the start line and last the table
 * of whole texts. Cursor reads a line from the front and hands out views into it; Renderer appends
 * to the buffer or, without one, drops the text. No state is kept between calls, so a caller must
 * itself pair a not-stored line with the accepted call before it.
 */
#include "session/module_line_english.h"

namespace smdr::host {

// The module's fixed texts, byte for byte (Windows-1250: 0x9A is s with
// caron, 0xE8 c with caron, 0xC8 C with caron).
static constexpr std::string_view kReceived = "Primljeno je - Razgovor ";
static constexpr std::string_view kFrom = "sa broja ";
static constexpr std::string_view kDialled = ", pozvano ";
static constexpr std::string_view kPulses = ", impulsi ";
// The literal is split after \xE8 because a hex escape takes in every hex digit that follows:
// joined, the "e" of "etak" would become part of the escape.
static constexpr std::string_view kStart = ", po\xE8" "etak ";
static constexpr std::string_view kDuration = ", trajanje ";
static constexpr std::string_view kWrongDate = "s pogre\x9Anim datumom (";
static constexpr std::string_view kWrongTime = "s pogre\x9Anim vremenom (";
// The module's wording has no opening parenthesis here.
static constexpr std::string_view kWrongDuration = "s pogre\x9Anim trajanjem ";
// Shared by the three refused forms, so a wrong duration also ends in a closing parenthesis.
static constexpr std::string_view kAfterWrongValue = "), ";
static constexpr std::string_view kStartLine = "SMDR ver ";
static constexpr std::string_view kDescribedStartLine = "SMDR opis ";
static constexpr std::string_view kDescriptionRefused = "Opis rasporeda nije ispravan: ";
static constexpr std::string_view kSkippedPattern = "Presko\xE8" "en redak (uzorak ";
static constexpr std::string_view kSkippedLong = "Presko\xE8" "en predug redak (";
static constexpr std::string_view kDetails = "Dodatni podaci - vod ";

struct FixedLine {
  std::string_view module;
  std::string_view english;
  ModuleLineKind kind;
};

// Texts without variable fields, compared whole: a line with one more byte, even a trailing space,
// does not match. The module's column is in Windows-1250 and must stay byte for byte as the module
// writes it.
static constexpr FixedLine kFixedLines[] = {
    {"Razgovor nije spremljen - nema impulsa", "Call not stored: no pulses and no duration",
     ModuleLineKind::kCallNotStored},
    {"Prekinuta je veza sa telefonskom centralom", "Connection to the PBX lost",
     ModuleLineKind::kConnectionLost},
    {"Ponovo je uspostavljena veza sa telefonskom centralom", "Connection to the PBX re-established",
     ModuleLineKind::kConnectionBack},
    {"Prijava na tel. centralu....", "Logging in to the PBX...", ModuleLineKind::kLoginStarted},
    {"Prijava nije uspjela, prekidam konekciju", "Login failed; closing the connection",
     ModuleLineKind::kLoginFailed},
    {"\xC8" "ekam na prompt prijave", "Waiting for the login prompt",
     ModuleLineKind::kAwaitingLoginPrompt},
    {"\xC8" "ekam na unos username-a", "Waiting for the user name prompt",
     ModuleLineKind::kAwaitingUserNamePrompt},
    {"\xC8" "ekam na unos lozinke", "Waiting for the password prompt",
     ModuleLineKind::kAwaitingPasswordPrompt},
    {"Uspje\x9A" "no prijavljeno",
     "Login dialogue completed: password sent (the PBX's answer to it is not read)",
     ModuleLineKind::kLoginDialogueDone},
    {"Neuspjelo slanje", "Sending to the PBX failed", ModuleLineKind::kSendFailed},
    {"Mre\x9E" "na veza s prijavom nije podr\x9E" "ana",
     "The described-layouts module performs no login: it reads no network link", ModuleLineKind::kNoLogin},
};

namespace {

// Reads a line from the front; every step is all or nothing on success and
// the caller gives up on the first failed one.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : rest_(text) {}
  // On a mismatch nothing is consumed, so several alternatives can be tried one after another at
  // the same place, as MatchRefused does.
  bool Skip(std::string_view fixed) {
    if (!rest_.starts_with(fixed)) return false;
    rest_.remove_prefix(fixed.size());
    return true;
  }
  // A number as printf's %d and %0Nd print it: an optional minus, digits.
  bool Number(std::string_view& out) {
    // A minus counts only when digits follow: "-5." yields "-5" and leaves ".", while "-" or "-x"
    // fails with the position unchanged. The digits stay text, so leading zeros survive and no
    // length can overflow.
    size_t length = !rest_.empty() && rest_[0] == '-' ? 1 : 0;
    const size_t digitsFrom = length;
    while (length < rest_.size() && rest_[length] >= '0' && rest_[length] <= '9') ++length;
    if (length == digitsFrom) return false;
    out = rest_.substr(0, length);
    rest_.remove_prefix(length);
    return true;
  }
  bool AtEnd() const { return rest_.empty(); }
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// The numbers of a call line: "sa broja EXT, pozvano NUMBER, impulsi N" and
// whatever follows the pulses.
struct CallNumbers {
  std::string_view extension;
  std::string_view dialled;
  std::string_view pulses;
};

// Appends only when `out` is given, so recognising alone costs no copies.
class Renderer {
 public:
  explicit Renderer(std::string* out) : out_(out) {}
  Renderer& operator<<(std::string_view text) {
    if (out_ != nullptr) out_->append(text);
    return *this;
  }
  Renderer& operator<<(char c) {
    if (out_ != nullptr) out_->push_back(c);
    return *this;
  }

 private:
  // Not owned, may be null. Copies of a Renderer append to the same string, which is why the
  // matchers can take it by value.
  std::string* out_;
};

}  // namespace

// The extension and the dialled number are free text from the PBX: the
// pulses are found from the end (the last ", impulsi " followed by what must
// follow it), the dialled number after the first ", pozvano ".
static bool SplitCallNumbers(std::string_view text, bool withCallTail, CallNumbers& numbers,
                             Cursor& tail) {
  // For "sa broja 21, pozvano 099, impulsi 3" the extension is 21, the dialled number 099 and the
  // pulses 3, with `tail` left empty. On false `numbers` may be half filled, so callers must not
  // use it.
  if (!text.starts_with(kFrom)) return false;
  text.remove_prefix(kFrom.size());
  const size_t pulsesAt = text.rfind(kPulses);
  if (pulsesAt == std::string_view::npos) return false;
  const std::string_view both = text.substr(0, pulsesAt);
  // Searched only in the text before the pulses, so the dialled number may itself hold either
  // separator. An extension holding ", pozvano " would be split at that first place.
  const size_t dialledAt = both.find(kDialled);
  if (dialledAt == std::string_view::npos) return false;
  numbers.extension = both.substr(0, dialledAt);
  numbers.dialled = both.substr(dialledAt + kDialled.size());
  tail = Cursor(text.substr(pulsesAt + kPulses.size()));
  if (!tail.Number(numbers.pulses)) return false;
  // An accepted call must go on after the pulses with its start and duration; a refused one must
  // end there.
  return withCallTail ? !tail.AtEnd() : tail.AtEnd();
}

static void RenderNumbers(Renderer& out, const CallNumbers& numbers) {
  out << "extension " << numbers.extension << ", dialled " << numbers.dialled << ", pulses "
      << numbers.pulses;
}

// ", početak DD.MM.YYYY. HH:MM, trajanje HH:MM:SS" after the pulses.
static ModuleLineKind MatchAccepted(std::string_view text, Renderer out) {
  CallNumbers numbers;
  Cursor tail{{}};
  if (!SplitCallNumbers(text, true, numbers, tail)) return ModuleLineKind::kUnknown;
  std::string_view day, month, year, hour, minute, hours, minutes, seconds;
  // Checks the form only, not the ranges: 99.99.2024 passes as a date. The chain stops at the
  // first mismatch, and nothing is rendered until the whole line has matched, to its very end.
  const bool matched = tail.Skip(kStart) && tail.Number(day) && tail.Skip(".") &&
                       tail.Number(month) && tail.Skip(".") && tail.Number(year) &&
                       tail.Skip(". ") && tail.Number(hour) && tail.Skip(":") &&
                       tail.Number(minute) && tail.Skip(kDuration) && tail.Number(hours) &&
                       tail.Skip(":") && tail.Number(minutes) && tail.Skip(":") &&
                       tail.Number(seconds) && tail.AtEnd();
  if (!matched) return ModuleLineKind::kUnknown;
  out << "Call received: ";
  RenderNumbers(out, numbers);
  // The dot after the year is dropped: "05.03.2024. 14:07" becomes "05.03.2024 14:07". The fields
  // are otherwise copied as they came, zeros included.
  out << ", start " << day << '.' << month << '.' << year << ' ' << hour << ':' << minute
      << ", duration " << hours << ':' << minutes << ':' << seconds;
  return ModuleLineKind::kCallAccepted;
}

// "s pogrešnim ... (values), sa broja ..." : the wrong value, then the numbers.
static ModuleLineKind MatchRefused(std::string_view text, Renderer out) {
  // "s pogrešnim vremenom (25:10), sa broja 21, pozvano 099, impulsi 3" becomes "Call not stored,
  // wrong start time (25:10): extension 21, dialled 099, pulses 3". The opening words decide which
  // value follows, how many parts it has and what separates them.
  Cursor cursor(text);
  std::string_view a, b, c;
  ModuleLineKind kind = ModuleLineKind::kUnknown;
  const char* what = "";
  char separator = '.';
  if (cursor.Skip(kWrongDate)) {
    if (!(cursor.Number(a) && cursor.Skip(".") && cursor.Number(b) && cursor.Skip(".") &&
          cursor.Number(c))) {
      return ModuleLineKind::kUnknown;
    }
    kind = ModuleLineKind::kCallWrongDate;
    what = "date";
  } else if (cursor.Skip(kWrongTime)) {
    if (!(cursor.Number(a) && cursor.Skip(":") && cursor.Number(b))) return ModuleLineKind::kUnknown;
    kind = ModuleLineKind::kCallWrongTime;
    what = "start time";
    separator = ':';
  } else if (cursor.Skip(kWrongDuration)) {
    if (!(cursor.Number(a) && cursor.Skip(":") && cursor.Number(b) && cursor.Skip(":") &&
          cursor.Number(c))) {
      return ModuleLineKind::kUnknown;
    }
    kind = ModuleLineKind::kCallWrongDuration;
    what = "duration";
    separator = ':';
  } else {
    return ModuleLineKind::kUnknown;
  }
  if (!cursor.Skip(kAfterWrongValue)) return ModuleLineKind::kUnknown;
  CallNumbers numbers;
  Cursor tail{{}};
  if (!SplitCallNumbers(cursor.rest(), false, numbers, tail)) return ModuleLineKind::kUnknown;
  // A view of the local `separator`, valid only until this function returns; the Renderer copies
  // it at once.
  const std::string_view sep(&separator, 1);
  out << "Call not stored, wrong " << what << " (" << a << sep << b;
  // A time has two parts and leaves `c` empty. Number never yields an empty view, so empty means
  // there was no third part.
  if (!c.empty()) out << sep << c;
  out << "): ";
  RenderNumbers(out, numbers);
  return kind;
}

// "SMDR ver N (setting)"; the setting is free text and may hold anything.
static ModuleLineKind MatchStartLine(std::string_view text, Renderer out) {
  Cursor cursor(text);
  std::string_view layout;
  if (!(cursor.Skip(kStartLine) && cursor.Number(layout) && cursor.Skip(" ("))) {
    return ModuleLineKind::kUnknown;
  }
  const std::string_view setting = cursor.rest();
  // Only the last parenthesis closes the setting: from "SMDR ver 3 (a (b))" the setting is "a
  // (b)". The test also guarantees at least one character, so the size() - 1 below cannot wrap
  // around.
  if (!setting.ends_with(')')) return ModuleLineKind::kUnknown;
  out << "Started: SMDR layout " << layout << " (version setting \""
      << setting.substr(0, setting.size() - 1) << "\")";
  return ModuleLineKind::kStart;
}

// "N:TEXT": TEXT is the next N bytes, whatever they are.
static bool CountedText(Cursor& cursor, std::string_view& text) {
  std::string_view count;
  // Three digits at most keep the count to 999, so the sum below cannot overflow. The minus that
  // Number lets through is refused here.
  if (!cursor.Number(count) || count.front() == '-' || count.size() > 3 || !cursor.Skip(":")) return false;
  size_t bytes = 0;
  for (const char c : count) bytes = bytes * 10 + static_cast<size_t>(c - '0');
  const std::string_view rest = cursor.rest();
  // A count that runs past the end of the line, as in one cut short, makes the line unknown
  // instead of giving a shortened text.
  if (bytes > rest.size()) return false;
  text = rest.substr(0, bytes);
  cursor = Cursor(rest.substr(bytes));
  return true;
}

// "Dodatni podaci - vod 2:17, pozivatelj 0:, konto 4:A, B" gives trunk "17", an empty caller and
// account "A, B". Used both by Match and directly by CallDetailsOf, so the two agree on what a
// details line is.
static std::optional<CallDetails> MatchDetails(std::string_view line) {
  Cursor cursor(line);
  CallDetails details;
  if (!(cursor.Skip(kDetails) && CountedText(cursor, details.trunk) && cursor.Skip(", pozivatelj ") &&
        CountedText(cursor, details.caller) && cursor.Skip(", konto ") && CountedText(cursor, details.account) &&
        cursor.AtEnd())) {
    return std::nullopt;
  }
  return details;
}

// The described-layouts module's lines of its own.
static ModuleLineKind MatchDescribedLine(std::string_view line, Renderer out) {
  if (line.starts_with(kDescribedStartLine)) {
    const std::string_view rest = line.substr(kDescribedStartLine.size());
    // The first " (" ends the name, so a path may hold parentheses but a name with " (" in it
    // would be cut there.
    const size_t open = rest.find(" (");
    if (open == std::string_view::npos || !rest.ends_with(')')) return ModuleLineKind::kUnknown;
    out << "Started: described layout " << rest.substr(0, open) << " (file "
        << rest.substr(open + 2, rest.size() - open - 3) << ")";
    return ModuleLineKind::kDescribedStart;
  }
  if (line.starts_with(kDescriptionRefused)) {
    // Whatever follows the fixed words is free text and is carried over unread, even when empty.
    out << "The layout description is refused: " << line.substr(kDescriptionRefused.size());
    return ModuleLineKind::kDescriptionRefused;
  }
  if (line.starts_with(kSkippedPattern) || line.starts_with(kSkippedLong)) {
    const bool pattern = line.starts_with(kSkippedPattern);
    // Both forms are a number and a fixed ending, and give the same kind: "(uzorak 4)" names the
    // pattern, "(200 znakova)" the characters kept. Only the English text tells them apart.
    Cursor cursor(line.substr(pattern ? kSkippedPattern.size() : kSkippedLong.size()));
    std::string_view number;
    if (!(cursor.Number(number) && cursor.Skip(pattern ? ")" : " znakova)") && cursor.AtEnd())) {
      return ModuleLineKind::kUnknown;
    }
    if (pattern) {
      out << "Line skipped: skip pattern " << number;
    } else {
      out << "Line skipped: longer than the layout's longest line (" << number << " characters kept)";
    }
    return ModuleLineKind::kLineSkipped;
  }
  if (const std::optional<CallDetails> details = MatchDetails(line)) {
    out << "Call details: trunk " << details->trunk << ", caller " << details->caller << ", account "
        << details->account;
    return ModuleLineKind::kCallDetails;
  }
  return ModuleLineKind::kUnknown;
}

// `english` may be null, to learn the kind alone. The same code then runs with its output dropped,
// so recognising and rendering cannot disagree about a line.
static ModuleLineKind Match(std::string_view line, std::string* english) {
  Renderer out(english);
  if (const ModuleLineKind described = MatchDescribedLine(line, out); described != ModuleLineKind::kUnknown) {
    return described;
  }
  if (line.starts_with(kReceived)) {
    const std::string_view rest = line.substr(kReceived.size());
    // An accepted call goes straight on to "sa broja "; a refused one first names the wrong value.
    return rest.starts_with(kFrom) ? MatchAccepted(rest, out) : MatchRefused(rest, out);
  }
  if (line.starts_with(kStartLine)) return MatchStartLine(line, out);
  for (const FixedLine& fixed : kFixedLines) {
    if (line != fixed.module) continue;
    out << fixed.english;
    return fixed.kind;
  }
  return ModuleLineKind::kUnknown;
}

// The switch has no default, so a compiler that warns of unhandled enumerators points here when a
// kind is added. kCallDetails is not a call line: it carries fields of a call whose own line comes
// after it.
bool IsCallLine(ModuleLineKind kind) {
  switch (kind) {
    case ModuleLineKind::kCallAccepted:
    case ModuleLineKind::kCallWrongDate:
    case ModuleLineKind::kCallWrongTime:
    case ModuleLineKind::kCallWrongDuration:
    case ModuleLineKind::kCallNotStored:
      return true;
    case ModuleLineKind::kUnknown:
    case ModuleLineKind::kStart:
    case ModuleLineKind::kConnectionLost:
    case ModuleLineKind::kConnectionBack:
    case ModuleLineKind::kLoginStarted:
    case ModuleLineKind::kLoginFailed:
    case ModuleLineKind::kAwaitingLoginPrompt:
    case ModuleLineKind::kAwaitingUserNamePrompt:
    case ModuleLineKind::kAwaitingPasswordPrompt:
    case ModuleLineKind::kLoginDialogueDone:
    case ModuleLineKind::kSendFailed:
    case ModuleLineKind::kDescribedStart:
    case ModuleLineKind::kDescriptionRefused:
    case ModuleLineKind::kNoLogin:
    case ModuleLineKind::kLineSkipped:
    case ModuleLineKind::kCallDetails:
      return false;
  }
  return false;
}

ModuleLineKind KindOfModuleLine(std::string_view rawLine) { return Match(rawLine, nullptr); }

// `out` may already hold text, which is kept; only what this call appended is taken back.
// `rawLine` must not be a view into `out`, since appending can move the string's bytes.
ModuleLineKind AppendModuleLineInEnglish(std::string_view rawLine, std::string& out) {
  const size_t before = out.size();
  const ModuleLineKind kind = Match(rawLine, &out);
  // A line that fails late in its match leaves nothing behind.
  if (kind == ModuleLineKind::kUnknown) out.resize(before);
  return kind;
}

std::optional<std::string> ModuleLineInEnglish(std::string_view rawLine) {
  std::string english;
  if (AppendModuleLineInEnglish(rawLine, english) == ModuleLineKind::kUnknown) return std::nullopt;
  return english;
}

// An accepted call gives nullopt even if it ends up not stored: that reason, kNoPulses, comes only
// with the following line, which holds none of the call's numbers.
std::optional<RejectReason> RejectReasonOf(std::string_view rawLine) {
  switch (KindOfModuleLine(rawLine)) {
    case ModuleLineKind::kCallWrongDate:
      return RejectReason::kDate;
    case ModuleLineKind::kCallWrongTime:
      return RejectReason::kTime;
    case ModuleLineKind::kCallWrongDuration:
      return RejectReason::kDuration;
    case ModuleLineKind::kCallNotStored:
      return RejectReason::kNoPulses;
    case ModuleLineKind::kUnknown:
    case ModuleLineKind::kStart:
    case ModuleLineKind::kCallAccepted:
    case ModuleLineKind::kConnectionLost:
    case ModuleLineKind::kConnectionBack:
    case ModuleLineKind::kLoginStarted:
    case ModuleLineKind::kLoginFailed:
    case ModuleLineKind::kAwaitingLoginPrompt:
    case ModuleLineKind::kAwaitingUserNamePrompt:
    case ModuleLineKind::kAwaitingPasswordPrompt:
    case ModuleLineKind::kLoginDialogueDone:
    case ModuleLineKind::kSendFailed:
    case ModuleLineKind::kDescribedStart:
    case ModuleLineKind::kDescriptionRefused:
    case ModuleLineKind::kNoLogin:
    case ModuleLineKind::kLineSkipped:
    case ModuleLineKind::kCallDetails:
      return std::nullopt;
  }
  return std::nullopt;
}

// Skips the other matchers. The views point into the bytes of `rawLine` and must not outlive them.
std::optional<CallDetails> CallDetailsOf(std::string_view rawLine) { return MatchDetails(rawLine); }

// "Presko" is the plain ASCII start shared by both skipped-line texts, up to their first
// Windows-1250 byte. True is only a hint: a line cut short after it passes here, yet
// KindOfModuleLine calls it kUnknown.
bool MayBeSkippedLine(std::string_view rawLine) { return rawLine.starts_with("Presko"); }

}  // namespace smdr::host
