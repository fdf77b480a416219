// The formats of [fields]: how a layout prints its date, start time and
// duration, read from texts such as "MM/DD/YY", "HH:MM AP" or "HH:MM'SS\"",
// and the scan of a field's text against one. A format is a short row of
// parts of fixed size, so a scan allocates nothing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace smdr::described {

enum class FormatKind { kDate, kTime, kDuration };

enum class Part : uint8_t {
  kLiteral,          // this character
  kBlanks,           // a blank in the format: any number of blanks, none included
  kOptionalLiteral,  // the closing '"' of HH:MM'SS": there or not
  kDay,
  kMonth,
  kMonthName,  // Jan .. Dec, any case
  kYear,
  kHour,
  kMinute,
  kSecond,
  kMeridiem,  // AM, PM, A or P, any case
  kHours,     // of a duration
  kMinutes,
  kSeconds,
  kFraction,  // the decimals of minutes (M.T: tenths)
};

struct FormatPart {
  Part part = Part::kLiteral;
  char literal = 0;
  uint8_t minDigits = 0;
  uint8_t maxDigits = 0;
};

inline constexpr int kMaxFormatParts = 24;

struct ValueFormat {
  FormatKind kind = FormatKind::kDate;
  std::array<FormatPart, kMaxFormatParts> parts{};
  int count = 0;
  std::string text;  // as the description wrote it, for messages

  bool Has(Part part) const;
  int DigitsOf(Part part) const;  // maxDigits of the first such part, 0 when none
};

struct FormatRead {
  std::optional<ValueFormat> format;
  std::string error;  // when there is none: what is wrong with the text
};

FormatRead ReadValueFormat(FormatKind kind, std::string_view text);

// The numbers a scan found; -1 where the format has no such part.
struct ScannedValue {
  int day = -1, month = -1, year = -1;
  int hour = -1, minute = -1, second = -1;
  char meridiem = 0;  // 'A' or 'P'
  int hours = -1, minutes = -1, seconds = -1;
  int fraction = -1;  // the digits after the minutes, as a number
  int fractionDigits = 0;
};

// True when the whole text fits the format's shape (digits where it has
// numbers, its literal characters); the numbers may still be impossible.
bool ScanValue(const ValueFormat& format, std::string_view text, ScannedValue& value);

}  // namespace smdr::described
