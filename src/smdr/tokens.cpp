#include "smdr/tokens.h"

#include <cstring>

#include "platform/text.h"

namespace smdr {

int NextToken(char* token, const char* line, int& position, int lineLength) {
  int at = position;
  while (at < lineLength && IsSeparator(line[at])) ++at;
  const int start = at;
  while (at < lineLength && !IsSeparator(line[at])) ++at;
  // A longer run keeps its first 32 bytes; the rest of it is passed over.
  const int count = at - start < kTokenCapacity ? at - start : kTokenCapacity;
  std::memcpy(token, line + start, static_cast<std::size_t>(count));
  token[count] = '\0';
  position = at;
  return count;
}

bool IsDateToken(const char* token, int count) {
  return count == 8 && (token[2] == '/' || token[5] == '/');
}

bool IsTime24Token(const char* token, int count) { return count == 5 && token[2] == ':'; }

bool IsTime12Token(const char* token, int count) { return count == 7 && token[2] == ':'; }

bool IsDurationToken(const char* token, int count) {
  return count == 8 && token[2] == ':' && token[5] == '\'';
}

bool IsMinSecToken(const char* token, int count) { return count == 4 && token[1] == '\''; }

static int NumberOfTwoCharacters(const char* from) {
  const char pair[3] = {from[0], from[1], '\0'};
  // atoi would skip leading white space, which a token cannot hold.
  return NumberOfText(pair);
}

static bool SuffixIs(const char* token, char upper) {
  return (token[5] == upper || token[5] == upper + 32) && (token[6] == 'M' || token[6] == 'm');
}

static void WriteHourMinute(int hour, int minute, char* time) {
  Text text;
  text.AppendNumber(hour, 2);
  text.Append(":", 1);
  text.AppendNumber(minute, 2);
  std::memcpy(time, text.c_str(), text.size() + 1);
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
