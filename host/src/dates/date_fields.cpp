/*
 * Turns day counts with a fraction into calendar fields, and fields into fixed-width texts. Values
 * outside the range are clamped and non-finite ones become 0, so the integer arithmetic cannot
 * overflow. The formatters write into the caller's buffer and trust its size. The two "now"
 * functions keep one text per thread and format it again only when the second has changed.
 */
#include "dates/date_fields.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "dates/civil_day.h"

namespace smdr::host {

inline constexpr int64_t kSecondsPerDay = 86400;
// 1899-12-30 counted from 1970-01-01.
inline constexpr int64_t kEpochDaysFromUnix = -25569;
// Far beyond any call; keeps the arithmetic below in range.
inline constexpr double kLargestDays = 2958465.0;  // 9999-12-31

static CivilTime CivilFromUnixDays(int64_t dayNumber, int64_t secondOfDay) {
  const CivilDay date = CivilDayOf(dayNumber);
  return {date.year,
          date.month,
          date.day,
          static_cast<int>(secondOfDay / 3600),
          static_cast<int>(secondOfDay / 60 % 60),
          static_cast<int>(secondOfDay % 60)};
}

CivilTime CivilTimeOfDays(double days) {
  if (!std::isfinite(days)) days = 0;
  if (days > kLargestDays) days = kLargestDays;
  if (days < -kLargestDays) days = -kLargestDays;
  const double wholeDays = std::trunc(days);
  // The fraction loses its sign because it counts forward from the day. -1.25 becomes -86400 +
  // 21600 = -64800 seconds, which the step below turns into day -1, second 21600: 06:00.
  const double fraction = std::fabs(days - wholeDays);
  // Rounding before the split lets a full day carry over: a fraction of 0.999999 rounds to 86400
  // seconds, which is 00:00:00 of the next day and not 24:00:00.
  int64_t total = static_cast<int64_t>(wholeDays) * kSecondsPerDay +
                  std::llround(fraction * static_cast<double>(kSecondsPerDay));
  int64_t dayCount = total / kSecondsPerDay;
  int64_t secondOfDay = total % kSecondsPerDay;
  if (secondOfDay < 0) {
    secondOfDay += kSecondsPerDay;
    dayCount -= 1;
  }
  return CivilFromUnixDays(dayCount + kEpochDaysFromUnix, secondOfDay);
}

// Here the sign covers the fraction as well, unlike in CivilTimeOfDays: -1.25 is -108000 seconds.
int64_t SecondsOfSpan(double days) {
  if (!std::isfinite(days)) return 0;
  if (days > kLargestDays) days = kLargestDays;
  if (days < -kLargestDays) days = -kLargestDays;
  return std::llround(days * static_cast<double>(kSecondsPerDay));
}

// Writes exactly `width` digits and no terminator, and returns the position after them. A negative
// value becomes zeros, and digits beyond the width are lost at the front: 12345 in four places is
// 2345.
static char* PutDigits(char* out, int value, int width) {
  if (value < 0) value = 0;
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

void FormatDate(const CivilTime& time, char* out) {
  char* p = PutDigits(out, time.year, 4);
  *p++ = '-';
  p = PutDigits(p, time.month, 2);
  *p++ = '-';
  p = PutDigits(p, time.day, 2);
  *p = '\0';
}

void FormatDateTime(const CivilTime& time, char* out) {
  FormatDate(time, out);
  // Position 10 holds the terminator FormatDate has just written; the space replaces it.
  char* p = out + 10;
  *p++ = ' ';
  p = PutDigits(p, time.hour, 2);
  *p++ = ':';
  p = PutDigits(p, time.minute, 2);
  *p++ = ':';
  p = PutDigits(p, time.second, 2);
  *p = '\0';
}

const char* LocalTimeNowText() {
  // The returned pointer refers to this thread's buffer: it needs no freeing, but the text changes
  // with a later call on the same thread. Copy it to keep it.
  static thread_local time_t formattedAt = -1;
  static thread_local char text[20] = "";
  const time_t now = time(nullptr);
  if (now == formattedAt) return text;
  struct tm local = {};
  localtime_r(&now, &local);
  const CivilTime fields{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                         local.tm_hour,        local.tm_min,     local.tm_sec};
  FormatDateTime(fields, text);
  formattedAt = now;
  return text;
}

const char* UtcNowText() {
  static thread_local time_t formattedAt = -1;
  static thread_local char text[21] = "";
  const time_t now = time(nullptr);
  if (now == formattedAt) return text;
  struct tm utc = {};
  gmtime_r(&now, &utc);
  const CivilTime fields{utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec};
  FormatDateTime(fields, text);
  // The common format has a space at 10 and its terminator at 19. Both are replaced, which is why
  // this buffer has 21 bytes and ends at 20.
  text[10] = 'T';
  text[19] = 'Z';
  text[20] = '\0';
  formattedAt = now;
  return text;
}

}  // namespace smdr::host
