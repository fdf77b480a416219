/*
 * Turns a text such as "Mon-Fri 07:00-19:00" into a table with one entry per minute of the week,
 * and answers from it whether a given minute is covered. Parse splits the text at semicolons,
 * reads days into flags and times into minutes of the day, then marks the table, so that Contains
 * is a single lookup. Parts only add minutes, so overlapping ones simply join. The first fault
 * ends the parse without a result.
 */
#include "alerts/week_hours.h"

#include <array>

namespace smdr::host::alerts {

static const std::array<std::string_view, 7> kDayNames = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// The match is exact, so "mon" is no day. The index returned is the weekday number that Contains
// takes, 0 for Monday.
static std::optional<int> DayOf(std::string_view name) {
  for (int i = 0; i < 7; ++i) {
    if (kDayNames[i] == name) return i;
  }
  return std::nullopt;
}

// "07:30" gives 450 and "24:00" gives 1440, one past the day's last minute. "7:30" is refused for
// its length.
static std::optional<int> MinuteOf(std::string_view text) {
  if (text.size() != 5 || text[2] != ':') return std::nullopt;
  for (int i : {0, 1, 3, 4}) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  const int hour = (text[0] - '0') * 10 + (text[1] - '0');
  const int minute = (text[3] - '0') * 10 + (text[4] - '0');
  if (minute > 59 || hour > 24 || (hour == 24 && minute != 0)) return std::nullopt;
  return hour * 60 + minute;
}

static std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Days "Mon-Fri,Sun" into a set of seven flags.
static bool ReadDays(std::string_view text, std::array<bool, 7>& days, std::string& fault) {
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const size_t dash = item.find('-');
    const std::optional<int> first = DayOf(item.substr(0, dash));
    const std::optional<int> last = dash == std::string_view::npos ? first : DayOf(item.substr(dash + 1));
    if (!first || !last) {
      fault = "\"" + std::string(item) + "\" is no day or range of days (Mon, Tue, ... Sun; Mon-Fri)";
      return false;
    }
    // "Sat-Mon" would be 5 to 0 and is refused; "Sat-Sun,Mon" says the same.
    if (*last < *first) {
      fault = "the days " + std::string(item) + " run backwards (a week starts on Monday)";
      return false;
    }
    for (int day = *first; day <= *last; ++day) days[day] = true;
    // After "Mon," the rest is empty and the loop would end as if all were well, so the comma is
    // caught here.
    if (comma != std::string_view::npos && text.empty()) {
      fault = "a list of days ends in a comma";
      return false;
    }
  }
  return true;
}

std::optional<WeekHours> WeekHours::Parse(std::string_view text, std::string& fault) {
  WeekHours hours;
  if (Trimmed(text).empty()) {
    fault = "no hours given (such as \"Mon-Fri 07:00-19:00\")";
    return std::nullopt;
  }
  while (!text.empty()) {
    const size_t semicolon = text.find(';');
    const std::string_view part = Trimmed(text.substr(0, semicolon));
    text = semicolon == std::string_view::npos ? std::string_view() : text.substr(semicolon + 1);
    // The first blank ends the days, so "Mon, Tue 07:00-19:00" fails at its comma.
    const size_t space = part.find(' ');
    if (space == std::string_view::npos) {
      fault = "\"" + std::string(part) + "\" is not DAYS HH:MM-HH:MM (such as \"Mon-Fri 07:00-19:00\")";
      return std::nullopt;
    }
    std::array<bool, 7> days = {};
    if (!ReadDays(part.substr(0, space), days, fault)) return std::nullopt;
    const std::string_view span = Trimmed(part.substr(space + 1));
    const size_t dash = span.find('-');
    const std::optional<int> from = MinuteOf(span.substr(0, dash));
    const std::optional<int> to = dash == std::string_view::npos ? std::nullopt : MinuteOf(span.substr(dash + 1));
    // A span over midnight, 22:00-06:00, is 1320 to 360 and is refused; it takes two parts, "Mon
    // 22:00-24:00;Tue 00:00-06:00".
    if (!from || !to || *from >= *to) {
      fault = "\"" + std::string(span) + "\" is not a span of hours HH:MM-HH:MM that ends after it starts";
      return std::nullopt;
    }
    // "Tue 00:00-06:00" marks entries 1440 to 1799.
    for (int day = 0; day < 7; ++day) {
      if (!days[day]) continue;
      for (int minute = *from; minute < *to; ++minute) hours.minutes_[day * 1440 + minute] = 1;
    }
  }
  return hours;
}

WeekHours WeekHours::Always() {
  WeekHours hours;
  hours.minutes_.assign(7 * 24 * 60, 1);
  return hours;
}

bool WeekHours::Contains(int weekday, int minute) const {
  if (weekday < 0 || weekday > 6 || minute < 0 || minute >= 1440) return false;
  return minutes_[weekday * 1440 + minute] != 0;
}

}  // namespace smdr::host::alerts
