/*
 * Frames lines from the reader and matches them against a layout, which is a chain of token steps.
 * ParseLines hands a line to MatchLine, which scans to the first date token and then runs the
 * layout's steps on the same LineTokens. A Take or Skip step moves that shared state on by one
 * token, so the steps have to run in the order of the columns. A line that fails halfway leaves
 * the fields it wrote in the record, which therefore holds a call only after kParsedCall.
 */
#include "smdr/line_match.h"

#include <cstring>

namespace smdr {

// At the end of the line the count is 0 and the view points past the last byte, so callers may
// look at characters only after a count test. The shape tests make that test themselves, which is
// why steps using them ignore the answer here.
static bool TakeToken(LineTokens& tokens) {
  const TokenView view = ScanToken(tokens.line, tokens.position, tokens.lineLength);
  tokens.token = view.bytes;
  tokens.count = view.count;
  return tokens.count > 0;
}

static bool MatchLine(const char* line, int lineLength, CallRecord& record, LayoutSteps steps) {
  LineTokens tokens{line, lineLength, 0, line, 0};
  do {
    if (!TakeToken(tokens)) return false;
  } while (!IsDateToken(tokens.token, tokens.count));
  return steps(tokens, record);
}

int ParseLines(const HostContext& host, LineReader& reader, CallRecord& record,
               LayoutSteps steps) {
  for (;;) {
    const NextLineResult next = NextLine(reader, host);
    // A line whose end was followed by a failed read still counts: the host
    // sees its failure again at the next read or stop question.
    if (next.hasLine && MatchLine(reader.buffer, next.lineLength, record, steps)) {
      return kParsedCall;
    }
    if (next.failure != 0) {
      ResetLineReader(reader);
      return next.failure;
    }
  }
}

// The field needs count + 1 bytes. ScanToken keeps at most 32 bytes of a token, so 33 hold any
// whole token.
static void CopyBytes(char* field, const char* bytes, int count) {
  std::memcpy(field, bytes, static_cast<size_t>(count));
  field[count] = '\0';
}

static void CopyToken(const LineTokens& tokens, char* field, int count) {
  CopyBytes(field, tokens.token, count);
}

// An incoming call: the marker's first occurrence starts after the token's
// first character. A token that begins with the marker is no incoming call.
static bool IsIncoming(const LineTokens& tokens, const char* marker) {
  const int length = static_cast<int>(std::strlen(marker));
  const auto startsAt = [&](int at) {
    return tokens.token[at] == marker[0] &&
           std::memcmp(tokens.token + at, marker, static_cast<size_t>(length)) == 0;
  };
  if (tokens.count >= length && startsAt(0)) return false;
  // With the marker "IN", "1IN2" matches at index 1 and is incoming, while "IN1IN" was already
  // answered above.
  for (int at = 1; at + length <= tokens.count; ++at) {
    if (startsAt(at)) return true;
  }
  return false;
}

void CopyDate(const LineTokens& tokens, char* date) { CopyToken(tokens, date, tokens.count); }

void ReorderDateFormatted(const LineTokens& tokens, char* date) {
  const char* t = tokens.token;
  // "14/12/26" becomes "12/14/26". The fixed indices rely on the eight characters of a date token.
  const char reordered[9] = {t[3], t[4], '/', t[0], t[1], '/', t[6], t[7], '\0'};
  std::memcpy(date, reordered, sizeof reordered);
}

void ReorderDateJoined(const LineTokens& tokens, char* date) {
  const char* t = tokens.token;
  // "14-12/26" becomes "12/14-26" here, where the formatted variant gives "12/14/26".
  const char reordered[9] = {t[3], t[4], t[5], t[0], t[1], t[2], t[6], t[7], '\0'};
  std::memcpy(date, reordered, sizeof reordered);
}

bool TakeTime24(LineTokens& tokens, char* time) {
  TakeToken(tokens);
  if (!IsTime24Token(tokens.token, tokens.count)) return false;
  CopyToken(tokens, time, tokens.count);
  return true;
}

bool TakeTime(LineTokens& tokens, char* time) {
  TakeToken(tokens);
  if (IsTime24Token(tokens.token, tokens.count)) {
    CopyToken(tokens, time, tokens.count);
    return true;
  }
  // "02:15PM" is stored as "14:15", so the field needs the same six bytes for both shapes.
  if (IsTime12Token(tokens.token, tokens.count)) {
    TwentyFourHourForm(tokens.token, time);
    return true;
  }
  return false;
}

bool SkipPresent(LineTokens& tokens) { return TakeToken(tokens); }

bool TakePresent(LineTokens& tokens, char* field) {
  if (!TakeToken(tokens)) return false;
  CopyToken(tokens, field, tokens.count);
  return true;
}

bool TakeExtension(LineTokens& tokens, char* field) {
  TakeToken(tokens);
  if (tokens.count < 3) return false;
  CopyToken(tokens, field, tokens.count);
  return true;
}

bool TakeExtensionWithoutFirst(LineTokens& tokens, char* field) {
  TakeToken(tokens);
  // The dropped first character counts towards the three: "123" passes and leaves "23".
  if (tokens.count < 3) return false;
  CopyBytes(field, tokens.token + 1, tokens.count - 1);
  return true;
}

bool TakeDialedUnlessIncoming(LineTokens& tokens, char* field, const char* marker) {
  if (!TakeToken(tokens)) return false;
  if (IsIncoming(tokens, marker)) return false;
  CopyToken(tokens, field, tokens.count);
  return true;
}

bool TakeDuration(LineTokens& tokens, char* duration) {
  TakeToken(tokens);
  if (!IsDurationToken(tokens.token, tokens.count)) return false;
  CopyToken(tokens, duration, tokens.count);
  return true;
}

bool SkipMinSec(LineTokens& tokens) {
  TakeToken(tokens);
  return IsMinSecToken(tokens.token, tokens.count);
}

bool TakePulsesOfFiveOrMore(LineTokens& tokens, char* pulses) {
  TakeToken(tokens);
  // "1234" leaves the field empty, "123456" gives "12345".
  CopyToken(tokens, pulses, tokens.count >= 5 ? 5 : 0);
  return true;
}

bool TakePulsesUpToFive(LineTokens& tokens, char* pulses) {
  TakeToken(tokens);
  // Unlike the step above, a short token is kept: "1234" stays "1234".
  CopyToken(tokens, pulses, tokens.count < 5 ? tokens.count : 5);
  return true;
}

bool NoPulses(char* pulses) {
  pulses[0] = '\0';
  return true;
}

}  // namespace smdr
