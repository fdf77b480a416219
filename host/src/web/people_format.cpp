/*
 * Turns numbers and ISO-shaped date text into display text, without state or errors. The larger
 * figures share Count for grouping and TwoDigits for padding, and the date functions hand back
 * text unchanged when it fails their checks.
 */
#include "web/people_format.h"

#include "dates/iso_date.h"

namespace smdr::host::web {

std::string Count(int64_t value) {
  const bool negative = value < 0;
  // Negated as unsigned, since the smallest int64_t has no positive counterpart and negating it as
  // signed would overflow.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string digits = std::to_string(magnitude);
  std::string text;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits left, this one included, are a multiple of
    // three: in 1234567 at i = 1 (6 left) and i = 4 (3 left).
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return negative ? "-" + text : text;
}

static std::string TwoDigits(int64_t value) {
  return value < 10 ? "0" + std::to_string(value) : std::to_string(value);
}

std::string CallDuration(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  const int64_t hours = seconds / 3600;
  const int64_t minutes = seconds / 60 % 60;
  if (hours > 0) return std::to_string(hours) + ":" + TwoDigits(minutes) + ":" + TwoDigits(seconds % 60);
  return std::to_string(minutes) + ":" + TwoDigits(seconds % 60);
}

std::string TotalDuration(int64_t seconds) {
  if (seconds < 60) return std::to_string(seconds < 0 ? 0 : seconds) + " s";
  const int64_t minutes = seconds / 60;
  if (minutes < 60) return std::to_string(minutes) + " min";
  return Count(minutes / 60) + " h " + TwoDigits(minutes % 60) + " min";
}

std::string Money(int64_t cents, std::string_view currency) {
  const bool negative = cents < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
  // The sign is written apart because the whole part can be 0: -50 cents gives "-0.50". After the
  // division the magnitude fits int64_t again.
  std::string text = (negative ? "-" : "") + Count(static_cast<int64_t>(magnitude / 100)) + "." +
                     TwoDigits(static_cast<int64_t>(magnitude % 100));
  if (!currency.empty()) {
    text += ' ';
    text += currency;
  }
  return text;
}

std::string Day(std::string_view date) {
  if (!IsCalendarDate(date)) return std::string(date);
  static const char* const kWeekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The fixed offsets rely on the shape checked above, and month - 1 needs a month from 1 to 12.
  const int month = std::stoi(std::string(date.substr(5, 2)));
  const int day = std::stoi(std::string(date.substr(8, 2)));
  return std::string(kWeekdays[Weekday(date)]) + " " + std::to_string(day) + " " + kMonths[month - 1] + " " +
         std::string(date.substr(0, 4));
}

std::string Moment(std::string_view start) {
  // The length is checked too, as a date alone would make substr(11, 5) throw. The seconds are cut
  // off, not rounded.
  if (start.size() != 19 || !IsDateOrDateTime(start)) return std::string(start);
  return Day(start.substr(0, 10)) + " " + std::string(start.substr(11, 5));
}

std::string UtcMoment(std::string_view time) {
  if (time.size() != 20 || time[10] != 'T' || time.back() != 'Z') return std::string(time);
  const std::string local = std::string(time.substr(0, 10)) + " " + std::string(time.substr(11, 8));
  if (!IsDateOrDateTime(local)) return std::string(time);
  return Day(time.substr(0, 10)) + " " + std::string(time.substr(11, 8));
}

}  // namespace smdr::host::web
