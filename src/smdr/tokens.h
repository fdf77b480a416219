// Blank-separated tokens of one line and the shapes the layouts test.
#pragma once

namespace smdr {

inline constexpr int kTokenCapacity = 32;

// Bytes 0x00 to 0x20 and 0x80 to 0xFF (signed value at most 32) separate
// tokens; a Windows-1250 letter splits a token like a blank does.
inline bool IsSeparator(char c) { return static_cast<signed char>(c) <= 32; }

// The next token of line[position, lineLength) as a view into the line: its
// first byte and its count, the number of bytes it keeps (at most 32; the
// rest of a longer run is passed over), 0 when the line holds no further
// token. `position` moves to the separator after the run.
struct TokenView {
  const char* bytes;
  int count;
};
inline TokenView ScanToken(const char* line, int& position, int lineLength) {
  int at = position;
  while (at < lineLength && IsSeparator(line[at])) ++at;
  const int start = at;
  while (at < lineLength && !IsSeparator(line[at])) ++at;
  position = at;
  return {line + start, at - start < kTokenCapacity ? at - start : kTokenCapacity};
}

// Shape tests on a token and its count. Only the count and the named
// characters are tested; digits are never required. The count is tested
// first, so a shorter token is never read past its end.
inline bool IsDateToken(const char* token, int count) {
  return count == 8 && (token[2] == '/' || token[5] == '/');
}
inline bool IsTime24Token(const char* token, int count) { return count == 5 && token[2] == ':'; }
inline bool IsTime12Token(const char* token, int count) { return count == 7 && token[2] == ':'; }
inline bool IsDurationToken(const char* token, int count) {
  return count == 8 && token[2] == ':' && token[5] == '\'';
}
inline bool IsMinSecToken(const char* token, int count) { return count == 4 && token[1] == '\''; }

// The 24-hour HH:MM form of a Time12Token, written with its NUL to `time`
// (6 bytes): PM before hour 12 adds 12 hours, AM at hour 12 is midnight,
// anything else keeps the token's first five characters.
void TwentyFourHourForm(const char* token, char* time);

}  // namespace smdr
