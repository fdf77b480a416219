// Blank-separated tokens of one line and the shapes the layouts test.
#pragma once

namespace smdr {

inline constexpr int kTokenCapacity = 32;

// Bytes 0x00 to 0x20 and 0x80 to 0xFF (signed value at most 32) separate
// tokens; a Windows-1250 letter splits a token like a blank does.
inline bool IsSeparator(char c) { return static_cast<signed char>(c) <= 32; }

// Writes the next token of line[position, lineLength) into `token` (at most
// 32 bytes and a NUL), skipping the rest of a longer run, and returns its
// count: the number of bytes kept, 0 when the line holds no further token.
int NextToken(char* token, const char* line, int& position, int lineLength);

// Shape tests on a token and its count. Only the count and the named
// characters are tested; digits are never required.
bool IsDateToken(const char* token, int count);      // 8, '/' at 2 or at 5
bool IsTime24Token(const char* token, int count);    // 5, ':' at 2
bool IsTime12Token(const char* token, int count);    // 7, ':' at 2
bool IsDurationToken(const char* token, int count);  // 8, ':' at 2 and '\'' at 5
bool IsMinSecToken(const char* token, int count);    // 4, '\'' at 1

// The 24-hour HH:MM form of a Time12Token, written with its NUL to `time`
// (6 bytes): PM before hour 12 adds 12 hours, AM at hour 12 is midnight,
// anything else keeps the token's first five characters.
void TwentyFourHourForm(const char* token, char* time);

}  // namespace smdr
