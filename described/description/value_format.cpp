/*
 * Turns a format text into a row of parts and later walks that row over a field's text to collect
 * its numbers. ReadValueFormat picks the reader for the kind. That reader splits the text into
 * runs of one letter and adds each through a FormatBuilder, which enforces the part limit and the
 * ban on repeats. ScanValue then goes left to right once without backtracking, so the digit widths
 * chosen while reading decide what a text can match. Whether a day or hour is possible is left to
 * the caller.
 */
#include "description/value_format.h"

namespace smdr::described {

bool ValueFormat::Has(Part part) const {
  for (int i = 0; i < count; ++i) {
    if (parts[i].part == part) return true;
  }
  return false;
}

int ValueFormat::DigitsOf(Part part) const {
  for (int i = 0; i < count; ++i) {
    if (parts[i].part == part) return parts[i].maxDigits;
  }
  return 0;
}

// A run of one letter: "DD", "MMM", "YYYY".
static size_t RunLength(std::string_view text, size_t at) {
  size_t end = at;
  while (end < text.size() && text[end] == text[at]) ++end;
  return end - at;
}

namespace {

// Collects the parts of one format and the first thing found wrong with it. The readers return
// false as soon as a step fails, and the half-built format is then dropped.
class FormatBuilder {
 public:
  FormatBuilder(FormatKind kind, std::string_view text) { format_.kind = kind; format_.text = text; }

  bool Add(Part part, uint8_t minDigits = 0, uint8_t maxDigits = 0, char literal = 0) {
    if (format_.count == kMaxFormatParts) return Fail("is longer than " + std::to_string(kMaxFormatParts) + " parts");
    // Separators may repeat, but every other part may occur once, since a scanned value has one
    // place for each. The month name and the meridiem count as numbers here too.
    const bool number = part != Part::kLiteral && part != Part::kBlanks && part != Part::kOptionalLiteral;
    if (number && format_.Has(part)) return Fail("names the same part twice");
    // Two blanks in a row are one.
    if (part == Part::kBlanks && format_.count > 0 && format_.parts[format_.count - 1].part == Part::kBlanks) {
      return true;
    }
    format_.parts[format_.count++] = FormatPart{part, literal, minDigits, maxDigits};
    return true;
  }
  bool Fail(std::string what) {
    // The first message wins. For "DD/DD", Add reports the repeated part, and the reader's more
    // general Fail afterwards changes nothing.
    if (error_.empty()) error_ = std::move(what);
    return false;
  }
  ValueFormat& format() { return format_; }
  const std::string& error() const { return error_; }

 private:
  ValueFormat format_;
  std::string error_;
};

}  // namespace

// Variable widths: a date's or time's D, M, H take one or two digits; a
// duration's H, M, S up to seven (a duration printed in seconds alone).
inline constexpr uint8_t kShortVariable = 2;
// Seven digits also keep the number ScanValue builds at 9,999,999 or less, well within an int.
inline constexpr uint8_t kLongVariable = 7;

static bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Anything but a letter stands for itself; a letter that is no part is a
// mistake ("HH:MI"), not a character the PBX prints.
static bool AddLiteral(FormatBuilder& builder, char c, const char* parts) {
  // Letters handled by the readers never get here, so any letter that does is a mistake in the
  // format.
  if (IsLetter(c)) return builder.Fail("has " + std::string(1, c) + ", which is no " + parts);
  if (c == ' ') return builder.Add(Part::kBlanks);
  return builder.Add(Part::kLiteral, 0, 0, c);
}

static const char kDateParts[] = "date part (D, DD, M, MM, MMM, YY, YYYY; each once)";
static const char kTimeParts[] = "time part (H, HH, MM, SS, AP; each once)";
static const char kDurationParts[] = "duration part (H, HH, M, MM, S, SS, T to TTTT; each once)";

static bool ReadDateParts(FormatBuilder& builder, std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    const size_t run = RunLength(text, i);
    bool fits = true;
    if (c == 'D') {
      // D takes one or two digits, DD exactly two. The length test comes first, so DDD adds
      // nothing and is reported below.
      fits = run <= 2 && builder.Add(Part::kDay, run == 2 ? 2 : 1, 2);
    } else if (c == 'M') {
      fits = run <= 3 && (run == 3 ? builder.Add(Part::kMonthName, 3, 3) : builder.Add(Part::kMonth, run == 2 ? 2 : 1, 2));
    } else if (c == 'Y') {
      // A year has a fixed width, so YY cannot take the first two digits of a longer year and
      // still fit.
      fits = (run == 2 || run == 4) && builder.Add(Part::kYear, static_cast<uint8_t>(run), static_cast<uint8_t>(run));
    } else {
      if (!AddLiteral(builder, c, kDateParts)) return false;
      ++i;
      continue;
    }
    if (!fits) return builder.Fail("has " + std::string(run, c) + ", which is no " + kDateParts);
    i += run;
  }
  // The year may be left out; a scan then leaves it at -1.
  if (!builder.format().Has(Part::kDay) || !(builder.format().Has(Part::kMonth) || builder.format().Has(Part::kMonthName))) {
    return builder.Fail("needs a day (D or DD) and a month (M, MM or MMM)");
  }
  return true;
}

// Near the end substr gives a shorter piece, which simply compares unequal.
static bool IsMeridiem(std::string_view text, size_t at) { return text.substr(at, 2) == "AP"; }

static bool ReadTimeParts(FormatBuilder& builder, std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    // This comes before the letter tests because AP is two different letters: as a run, A would
    // have length 1 and be refused as no time part.
    if (IsMeridiem(text, i)) {
      if (!builder.Add(Part::kMeridiem)) return false;
      i += 2;
      continue;
    }
    const size_t run = RunLength(text, i);
    bool fits = true;
    if (c == 'H') {
      fits = run <= 2 && builder.Add(Part::kHour, run == 2 ? 2 : 1, 2);
    } else if (c == 'M') {
      fits = run <= 2 && builder.Add(Part::kMinute, run == 2 ? 2 : 1, 2);
    } else if (c == 'S') {
      // Seconds are accepted as SS only; a single S is refused.
      fits = run == 2 && builder.Add(Part::kSecond, 2, 2);
    } else {
      if (!AddLiteral(builder, c, kTimeParts)) return false;
      ++i;
      continue;
    }
    if (!fits) return builder.Fail("has " + std::string(run, c) + ", which is no " + kTimeParts);
    i += run;
  }
  if (!builder.format().Has(Part::kHour) || !builder.format().Has(Part::kMinute)) {
    return builder.Fail("needs an hour (H or HH) and minutes (MM)");
  }
  return true;
}

static bool ReadDurationParts(FormatBuilder& builder, std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    const size_t run = RunLength(text, i);
    bool fits = true;
    // A single letter takes one to seven digits, a doubled one exactly two: M:SS fits both "5:07"
    // and "125:07". Longer runs also get a width here, but the length test refuses them before it
    // is used.
    const uint8_t width = run == 2 ? 2 : 1;
    const uint8_t widest = run == 2 ? 2 : kLongVariable;
    if (c == 'H') {
      fits = run <= 2 && builder.Add(Part::kHours, width, widest);
    } else if (c == 'M') {
      fits = run <= 2 && builder.Add(Part::kMinutes, width, widest);
    } else if (c == 'S') {
      fits = run <= 2 && builder.Add(Part::kSeconds, width, widest);
    } else if (c == 'T') {
      // The number of T's is the exact number of decimals: M.TT takes "3.25" but not "3.2".
      fits = run <= 4 && builder.Add(Part::kFraction, static_cast<uint8_t>(run), static_cast<uint8_t>(run));
    } else if (c == '"' && i + 1 == text.size()) {
      // Only a quote that ends the format is optional. Anywhere else it becomes an ordinary
      // literal that the text must contain.
      if (!builder.Add(Part::kOptionalLiteral, 0, 0, c)) return false;
      ++i;
      continue;
    } else {
      if (!AddLiteral(builder, c, kDurationParts)) return false;
      ++i;
      continue;
    }
    if (!fits) return builder.Fail("has " + std::string(run, c) + ", which is no " + kDurationParts);
    i += run;
  }
  const ValueFormat& format = builder.format();
  const bool hours = format.Has(Part::kHours);
  const bool minutes = format.Has(Part::kMinutes);
  const bool seconds = format.Has(Part::kSeconds);
  const bool fraction = format.Has(Part::kFraction);
  // Minutes alone or seconds alone are enough.
  if (!hours && !minutes && !seconds) return builder.Fail("needs hours, minutes or seconds (H, M, S)");
  // Minutes without hours pass, as in M:SS, but hours need minutes beside them.
  if (hours && !minutes) return builder.Fail("has hours without minutes");
  if (fraction && (!minutes || seconds || hours)) {
    return builder.Fail("has decimals of minutes (T) without minutes alone before them, as in M.T");
  }
  return true;
}

FormatRead ReadValueFormat(FormatKind kind, std::string_view text) {
  FormatRead read;
  FormatBuilder builder(kind, text);
  bool ok = false;
  switch (kind) {
    case FormatKind::kDate: ok = ReadDateParts(builder, text); break;
    case FormatKind::kTime: ok = ReadTimeParts(builder, text); break;
    case FormatKind::kDuration: ok = ReadDurationParts(builder, text); break;
  }
  // On failure the optional stays empty and only the error is set, so callers can test the format
  // itself.
  if (!ok) {
    read.error = builder.error();
    return read;
  }
  read.format = std::move(builder.format());
  return read;
}

static bool IsBlank(char c) { return c == ' ' || c == '\t'; }
static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
static char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Gives 1 to 12, or -1 for anything else, including a piece cut short by the end of the text.
static int MonthOfName(std::string_view text) {
  static constexpr std::string_view kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                   "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  if (text.size() != 3) return -1;
  const char name[3] = {Upper(text[0]), Upper(text[1]), Upper(text[2])};
  for (int i = 0; i < 12; ++i) {
    if (kMonths[i] == std::string_view(name, 3)) return i + 1;
  }
  return -1;
}

// The parts that give nullptr are dealt with in ScanValue before it asks for a number, so its
// result can be written through unchecked. A new numeric part needs a case in both switches.
static int* NumberOf(ScannedValue& value, Part part) {
  switch (part) {
    case Part::kDay: return &value.day;
    case Part::kMonth: return &value.month;
    case Part::kYear: return &value.year;
    case Part::kHour: return &value.hour;
    case Part::kMinute: return &value.minute;
    case Part::kSecond: return &value.second;
    case Part::kHours: return &value.hours;
    case Part::kMinutes: return &value.minutes;
    case Part::kSeconds: return &value.seconds;
    case Part::kFraction: return &value.fraction;
    case Part::kLiteral:
    case Part::kBlanks:
    case Part::kOptionalLiteral:
    case Part::kMonthName:
    case Part::kMeridiem:
      return nullptr;
  }
  return nullptr;
}

bool ScanValue(const ValueFormat& format, std::string_view text, ScannedValue& value) {
  // Clears what an earlier scan left. After a false return the value may be partly filled, so it
  // must not be used.
  value = ScannedValue{};
  size_t at = 0;
  for (int i = 0; i < format.count; ++i) {
    const FormatPart& part = format.parts[i];
    switch (part.part) {
      case Part::kLiteral:
        if (at >= text.size() || text[at] != part.literal) return false;
        ++at;
        continue;
      case Part::kBlanks:
        while (at < text.size() && IsBlank(text[at])) ++at;
        continue;
      case Part::kOptionalLiteral:
        if (at < text.size() && text[at] == part.literal) ++at;
        continue;
      case Part::kMonthName:
        // Here substr cannot throw: the position moves only past characters that exist, so it is
        // at most the text's size.
        value.month = MonthOfName(text.substr(at, 3));
        if (value.month < 0) return false;
        at += 3;
        continue;
      case Part::kMeridiem: {
        if (at >= text.size()) return false;
        const char mark = Upper(text[at]);
        if (mark != 'A' && mark != 'P') return false;
        value.meridiem = mark;
        ++at;
        // The M is optional, so "A" and "am" give the same mark.
        if (at < text.size() && Upper(text[at]) == 'M') ++at;
        continue;
      }
      case Part::kDay:
      case Part::kMonth:
      case Part::kYear:
      case Part::kHour:
      case Part::kMinute:
      case Part::kSecond:
      case Part::kHours:
      case Part::kMinutes:
      case Part::kSeconds:
      case Part::kFraction:
        break;
    }
    // A number of variable width may stand right-aligned behind a blank.
    if (part.minDigits == 1) {
      while (at < text.size() && IsBlank(text[at])) ++at;
    }
    // Digits are taken greedily and never given back. With HMM, the text "930" puts 93 in the hour
    // and leaves one digit for MM, so it does not fit.
    int digits = 0;
    int number = 0;
    while (digits < part.maxDigits && at < text.size() && IsDigit(text[at])) {
      number = number * 10 + (text[at] - '0');
      ++digits;
      ++at;
    }
    // Two-digit parts skip no blanks, so " 5" fails against DD but fits D.
    if (digits < part.minDigits) return false;
    *NumberOf(value, part.part) = number;
    // The digit count keeps leading zeros meaningful: under M.TT, "3.05" gives fraction 5 with 2
    // digits, five hundredths rather than five tenths.
    if (part.part == Part::kFraction) value.fractionDigits = digits;
  }
  // Leftover text is a mismatch, trailing blanks included, unless the format ends in a blank.
  return at == text.size();
}

}  // namespace smdr::described
