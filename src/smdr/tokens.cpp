#include "smdr/tokens.h"

#include <cstring>

#include "platform/text.h"

namespace smdr {

static int NumberOfTwoCharacters(const char* from) {
  const char pair[3] = {from[0], from[1], '\0'};
  // atoi would skip leading white space, which a token cannot hold.
  return NumberOfText(pair);
}

static bool SuffixIs(const char* token, char upper) {
  return (token[5] == upper || token[5] == upper + 32) && (token[6] == 'M' || token[6] == 'm');
}

// "%02d:%02d" for an hour of 0 to 23 and a minute of -9 to 99.
static void WriteHourMinute(int hour, int minute, char* time) {
  char* out = time;
  *out++ = static_cast<char>('0' + hour / 10);
  *out++ = static_cast<char>('0' + hour % 10);
  *out++ = ':';
  if (minute < 0) {
    *out++ = '-';
    *out++ = static_cast<char>('0' - minute);
  } else {
    *out++ = static_cast<char>('0' + minute / 10);
    *out++ = static_cast<char>('0' + minute % 10);
  }
  *out = '\0';
}

void TwentyFourHourForm(const char* token, char* time) {
  const int hour = NumberOfTwoCharacters(token);
  const int minute = NumberOfTwoCharacters(token + 3);
  if (SuffixIs(token, 'P') && hour < 12) {
    WriteHourMinute(hour + 12, minute, time);
    return;
  }
  if (SuffixIs(token, 'A') && hour == 12) {
    WriteHourMinute(0, minute, time);
    return;
  }
  std::memcpy(time, token, 5);
  time[5] = '\0';
}

}  // namespace smdr
