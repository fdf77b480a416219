/*
 * Checks a date's shape, then its calendar validity, and packs it into one number: 2024-02-29
 * becomes 20240229.
 */
#include "accounting/iso_date.h"

namespace smdr::host::accounting {

static int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month != 2) return kDays[month - 1];
  // Century years are leap only when divisible by 400: 2000 is, 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return leap ? 29 : 28;
}

int32_t DayKeyOfIsoDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return -1;
  int digits[8];
  int n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 4 || i == 7) continue;
    if (text[i] < '0' || text[i] > '9') return -1;
    digits[n++] = text[i] - '0';
  }
  const int year = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
  const int month = digits[4] * 10 + digits[5];
  const int day = digits[6] * 10 + digits[7];
  // The month is checked before DaysInMonth is called, since it indexes a table of twelve there.
  if (year == 0 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return -1;
  return year * 10000 + month * 100 + day;
}

}  // namespace smdr::host::accounting
