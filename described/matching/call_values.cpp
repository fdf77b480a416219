/*
 * Turns the field texts of one matched record into numbers, dates and a verdict, and converts date
 * values back to calendar fields. ReadCallValues runs the static readers in a fixed order; each
 * takes its text from RecordTexts and writes its part of CallValues. A text of the wrong shape
 * leaves a reason in `why` and ends the reading as kNotACall. Whether the date, time and duration
 * are possible is judged only after every shape has fitted, so those refusals come with pulses,
 * cost and direction already filled in.
 */
#include "matching/call_values.h"

#include <cmath>
#include <cstdio>

namespace smdr::described {

// `field "text" does not fit FORMAT`, or `field "text" what`.
static void Why(CallValues& values, const char* field, std::string_view text, const ValueFormat* format,
                const char* what = "") {
  const int length = static_cast<int>(text.size());
  if (format != nullptr) {
    std::snprintf(values.why, sizeof values.why, "%s \"%.*s\" does not fit %s", field, length, text.data(),
                  format->text.c_str());
    return;
  }
  std::snprintf(values.why, sizeof values.why, "%s \"%.*s\" %s", field, length, text.data(), what);
}

// Two-digit years as the first module reads them: 50 to 99 are the 1900s.
static int FourDigitYear(int twoDigitYear) { return twoDigitYear >= 50 ? 1900 + twoDigitYear : 2000 + twoDigitYear; }

// No status is returned, so this suits dates known to be real; one day is 1.0, which lets callers
// add or subtract whole days.
static double DayOf(int year, int month, int day) { return MakeDateTime(year, month, day, 0, 0, 0).value; }

// A date printed without its year: of the latest year that does not put it
// after tomorrow (a day's grace for the PBX's clock, around New Year too).
static int YearOfYearlessDate(int month, int day, const DateTimeFields& now) {
  const double tomorrow = DayOf(now.year, now.month, now.day) + 1.0;
  // Tried from next year down. On 31 December 2024 a printed 1 January is 2025, exactly tomorrow;
  // on 1 January 2025 a printed 31 December fails for 2026 and 2025 and becomes 2024.
  for (int year = now.year + 1; year >= now.year - 1; --year) {
    const DateTimeValue date = MakeDateTime(year, month, day, 0, 0, 0);
    if (date.status == kDateTimeValid && date.value <= tomorrow) return year;
  }
  // No year fitted, as for 31 April. The date built from this year is invalid too, so
  // ReadCallValues answers kWrongDate.
  return now.year - 1;
}

static bool ReadDate(const Description& description, const RecordTexts& texts, const DateTimeFields& now,
                     CallValues& values) {
  // Today is only a first guess here: ReadCallValues moves the call to yesterday once the start is
  // known to lie too far ahead.
  if (!description.date) {
    values.year = now.year;
    values.month = now.month;
    values.day = now.day;
    return true;
  }
  const ValueFormat& format = *description.date;
  ScannedValue scanned;
  if (!ScanValue(format, texts.Of(Field::kDate), scanned)) {
    Why(values, "date", texts.Of(Field::kDate), &format);
    return false;
  }
  values.day = scanned.day;
  values.month = scanned.month;
  if (scanned.year < 0) {
    values.year = YearOfYearlessDate(scanned.month, scanned.day, now);
  } else {
    // The width in the format decides, not the value: with two digits 49 becomes 2049 and 50
    // becomes 1950, while a wider year is taken as printed.
    values.year = format.DigitsOf(Part::kYear) == 2 ? FourDigitYear(scanned.year) : scanned.year;
  }
  return true;
}

// Hours as the 24-hour clock counts them, or -1 for an hour no 12-hour
// clock shows (0, or above 12).
static int TwentyFourHour(int hour, char meridiem) {
  // No AM/PM mark: the hour passes unchecked, and MakeDateTime's status settles later whether it
  // exists.
  if (meridiem == 0) return hour;
  if (hour < 1 || hour > 12) return -1;
  // 12 AM is 0 and 12 PM stays 12, while 1 PM is 13. Any mark other than 'A' counts as PM.
  if (meridiem == 'A') return hour == 12 ? 0 : hour;
  return hour == 12 ? 12 : hour + 12;
}

static bool ReadStart(const Description& description, const RecordTexts& texts, CallValues& values) {
  ScannedValue scanned;
  if (!ScanValue(description.start, texts.Of(Field::kStart), scanned)) {
    Why(values, "start", texts.Of(Field::kStart), &description.start);
    return false;
  }
  values.printedHour = scanned.hour;
  values.hour = TwentyFourHour(scanned.hour, scanned.meridiem);
  values.minute = scanned.minute;
  values.second = scanned.second < 0 ? 0 : scanned.second;
  return true;
}

static int64_t PowerOfTen(int exponent) {
  // An exponent of 0 or less gives 1; 18 is the largest whose power still fits in 64 bits.
  int64_t value = 1;
  for (int i = 0; i < exponent; ++i) value *= 10;
  return value;
}

// False when the duration is impossible (minutes or seconds above 59 where
// a larger unit holds them); the parts as read are in `values` either way.
static bool DurationOfScan(const ValueFormat& format, const ScannedValue& scanned, CallValues& values) {
  const int hours = scanned.hours < 0 ? 0 : scanned.hours;
  const int minutes = scanned.minutes < 0 ? 0 : scanned.minutes;
  const int seconds = scanned.seconds < 0 ? 0 : scanned.seconds;
  // Stored before the checks so that a refused duration can still be shown as it was read.
  values.hours = hours;
  values.minutes = minutes;
  values.seconds = seconds;
  const bool withMinutes = format.Has(Part::kMinutes) || format.Has(Part::kHours);
  // Only a unit with a larger one above it is limited: 75:30 in minutes and seconds is valid and
  // comes out as 1:15:30.
  if (withMinutes && seconds > 59) return false;
  if (format.Has(Part::kHours) && minutes > 59) return false;
  int64_t total = int64_t{hours} * 3600 + int64_t{minutes} * 60 + seconds;
  if (format.Has(Part::kFraction)) {
    // Minutes and decimals of a minute, up to the next whole second.
    const int64_t scale = PowerOfTen(scanned.fractionDigits);
    // Adding scale - 1 makes the integer division round up: 2.51 minutes is 120 + (51 * 60 + 99) /
    // 100 = 151 seconds, while 2.50 is exactly 150.
    total = int64_t{minutes} * 60 + (int64_t{scanned.fraction} * 60 + scale - 1) / scale;
  }
  values.durationSeconds = total;
  values.hours = static_cast<int>(total / 3600);
  values.minutes = static_cast<int>(total / 60 % 60);
  values.seconds = static_cast<int>(total % 60);
  return true;
}

static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

static bool ReadPulses(const RecordTexts& texts, CallValues& values) {
  const std::string_view text = texts.Of(Field::kPulses);
  if (text.empty()) return true;
  int64_t pulses = 0;
  for (const char c : text) {
    // Tested before the multiplication, so the count never exceeds 999999999 and fits an int.
    // Leading zeros do not use up the limit.
    if (!IsDigit(c) || pulses > 99999999) {
      Why(values, "pulses", text, nullptr, "is not a count");
      return false;
    }
    pulses = pulses * 10 + (c - '0');
  }
  values.pulses = static_cast<int>(pulses);
  return true;
}

// "1.20", "EUR 1,20", "$0.35", "120" with two decimals implied: in cents,
// rounded half up once.
static bool ReadCost(const Description& description, const RecordTexts& texts, CallValues& values) {
  const std::string_view text = texts.Of(Field::kCost);
  if (text.empty()) return true;
  size_t first = 0;
  size_t last = text.size();
  // A minus sign stops the stripping on purpose: "-1.20" then fails in the digit loop instead of
  // passing as 1.20.
  while (first < last && !IsDigit(text[first]) && text[first] != '.' && text[first] != ',' && text[first] != '-') {
    ++first;
  }
  while (last > first && !IsDigit(text[last - 1])) --last;
  int64_t units = 0;
  int digits = 0;
  int decimals = -1;
  bool fits = first < last;
  for (size_t i = first; i < last && fits; ++i) {
    const char c = text[i];
    // The first point or comma is the decimal sign. A second one falls through to the digit check,
    // so "1,234.50" is refused rather than misread.
    if ((c == '.' || c == ',') && decimals < 0) {
      decimals = 0;
      continue;
    }
    // Twelve digits at most keep `units` below 10^12, so scaling it by 100 cannot overflow.
    if (!IsDigit(c) || digits >= 12) {
      fits = false;
      continue;
    }
    units = units * 10 + (c - '0');
    ++digits;
    if (decimals >= 0) ++decimals;
  }
  if (!fits || digits == 0) {
    Why(values, "cost", text, nullptr, "is not an amount");
    return false;
  }
  // A printed decimal sign outranks the description: with two implied decimals "120" is 120 cents,
  // but "120.0" is 12000.
  if (decimals < 0) decimals = description.costDecimals.value_or(0);
  int64_t cents = 0;
  if (decimals <= 2) {
    cents = units * PowerOfTen(2 - decimals);
  } else {
    const int64_t scale = PowerOfTen(decimals - 2);
    // "1.205" has units 1205 and scale 10, so (1205 + 5) / 10 gives 121 cents.
    cents = (units + scale / 2) / scale;
  }
  if (cents > INT32_MAX) {
    Why(values, "cost", text, nullptr, "is too large");
    return false;
  }
  values.costCents = cents;
  return true;
}

static bool ReadDirection(const Description& description, const RecordTexts& texts, CallValues& values) {
  values.direction = description.defaultDirection;
  const std::string_view mark = texts.Of(Field::kDirection);
  // No mark printed keeps the default direction; a mark that is printed must equal an entry
  // exactly.
  if (mark.empty()) return true;
  for (const auto& [text, direction] : description.directionMarks) {
    if (text != mark) continue;
    values.direction = direction;
    return true;
  }
  Why(values, "direction", mark, nullptr, "is no mark of the [direction] map");
  return false;
}

static std::string_view WithoutLeadingZeros(std::string_view number, int count) {
  // Stops at the first other digit: "0012" becomes "012" for a count of 1 and "12" for 3. A number
  // of zeros alone can end up empty.
  while (count > 0 && !number.empty() && number.front() == '0') {
    number.remove_prefix(1);
    --count;
  }
  return number;
}

CallVerdict ReadCallValues(const Description& description, const RecordTexts& texts, const DateTimeFields& now,
                           int zeroStrip, CallValues& values) {
  values.extension = texts.Of(Field::kExtension);
  values.dialled = WithoutLeadingZeros(texts.Of(Field::kDialled), zeroStrip);
  values.trunk = texts.Of(Field::kTrunk);
  values.caller = texts.Of(Field::kCaller);
  values.account = texts.Of(Field::kAccount);
  if (values.extension.empty()) {
    std::snprintf(values.why, sizeof values.why, "the extension is empty");
    return CallVerdict::kNotACall;
  }
  if (!ReadDate(description, texts, now, values) || !ReadStart(description, texts, values)) {
    return CallVerdict::kNotACall;
  }
  ScannedValue duration;
  // Scanned here but judged last, so an impossible date or start is reported before an impossible
  // duration.
  if (!ScanValue(description.duration, texts.Of(Field::kDuration), duration)) {
    Why(values, "duration", texts.Of(Field::kDuration), &description.duration);
    return CallVerdict::kNotACall;
  }
  if (!ReadPulses(texts, values) || !ReadCost(description, texts, values) ||
      !ReadDirection(description, texts, values)) {
    return CallVerdict::kNotACall;
  }
  // The checks in the first module's order: date, start, duration.
  values.callDate = MakeDateTime(values.year, values.month, values.day, 0, 0, 0);
  if (values.callDate.status != kDateTimeValid) return CallVerdict::kWrongDate;
  values.callStart = MakeDateTime(values.year, values.month, values.day, values.hour, values.minute, values.second);
  if (values.callStart.status != kDateTimeValid) return CallVerdict::kWrongTime;
  // A layout without a date: a start later than an hour from now was
  // yesterday's.
  if (!description.date) {
    const double clock = MakeDateTime(now.year, now.month, now.day, now.hour, now.minute, now.second).value;
    // At 00:10 the limit is 01:10: a printed 23:55 belongs to yesterday, a printed 00:40 stays
    // today.
    if (values.callStart.value > clock + 1.0 / 24) {
      // Going back by day number carries over month and year ends, so 1 March gives the last day
      // of February.
      const DateTimeFields yesterday = FieldsOfDateTime(DateTimeValue{DayOf(now.year, now.month, now.day) - 1, 0});
      values.year = yesterday.year;
      values.month = yesterday.month;
      values.day = yesterday.day;
      values.callDate = MakeDateTime(values.year, values.month, values.day, 0, 0, 0);
      values.callStart = MakeDateTime(values.year, values.month, values.day, values.hour, values.minute, values.second);
    }
  }
  if (!DurationOfScan(description.duration, duration, values)) return CallVerdict::kWrongDuration;
  return CallVerdict::kCall;
}

// Civil date of a day count since 1970-01-01.
static void CivilOfDays(long days, int& year, int& month, int& day) {
  // Shifts the count to start at 1 March of year 0. Years then begin in March, which puts the leap
  // day last and keeps it out of the month arithmetic.
  days += 719468;
  const long era = (days >= 0 ? days : days - 146096) / 146097;
  const long dayOfEra = days - era * 146097;
  const long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Month 0 is March. Day count 0 gives day of year 306 and month index 10, hence 1 January; line
  // `year` below adds 1 because January and February belong to the next civil year.
  const long monthIndex = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

DateTimeFields FieldsOfDateTime(const DateTimeValue& value) {
  // 25569 days lie between 1899-12-30 and 1970-01-01.
  const double whole = std::floor(value.value);
  long secondOfDay = std::lround((value.value - whole) * 86400.0);
  long days = static_cast<long>(whole) - 25569;
  // Rounding can reach a full 86400 seconds just before midnight; the carry turns that into
  // 00:00:00 of the next day instead of hour 24.
  if (secondOfDay >= 86400) {
    secondOfDay -= 86400;
    ++days;
  }
  DateTimeFields fields{};
  CivilOfDays(days, fields.year, fields.month, fields.day);
  fields.hour = static_cast<int>(secondOfDay / 3600);
  fields.minute = static_cast<int>(secondOfDay / 60 % 60);
  fields.second = static_cast<int>(secondOfDay % 60);
  return fields;
}

}  // namespace smdr::described
