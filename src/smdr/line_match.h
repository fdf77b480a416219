// The line-matching skeleton that every layout shares, and the token steps
// that the layouts are written in.
#pragma once

#include "smdr/call_record.h"
#include "smdr/line_reader.h"
#include "smdr/tokens.h"

namespace smdr {

// The token state while one line is matched. The current token is a view
// into the line (no NUL after it); steps copy it into the record.
struct LineTokens {
  const char* line;
  int lineLength;
  int position;
  const char* token;
  int count;
};

// A layout's steps after the date search: they write the record field by
// field and answer whether the whole line fitted. `tokens` holds the date
// token when they start.
using LayoutSteps = bool (*)(LineTokens& tokens, CallRecord& record);

// Frames lines until one fits `steps`: searches each line for its first
// DateToken, then runs the steps; a line without one, or one whose steps
// fail, is dropped silently. Returns kParsedCall with the call in `record`,
// or kReadFailed / kStopped when a read failed, after which `reader` is
// empty. A character read ahead stays in `reader` for the next call.
int ParseLines(const HostContext& host, LineReader& reader, CallRecord& record,
               LayoutSteps steps);

// The date token into `date`: unchanged; month first reordered with the
// "%s/%s/%s" form of characters 3-4, 0-1, 6-7; or month first reordered by
// joining characters 3-5, 0-2 and 6-7 (the separators travel along).
void CopyDate(const LineTokens& tokens, char* date);
void ReorderDateFormatted(const LineTokens& tokens, char* date);
void ReorderDateJoined(const LineTokens& tokens, char* date);

// Each step takes exactly one further token and answers whether it fitted.
bool TakeTime24(LineTokens& tokens, char* time);       // Time24Token only
bool TakeTime(LineTokens& tokens, char* time);         // Time24Token or Time12Token
bool SkipPresent(LineTokens& tokens);                  // any token
bool TakePresent(LineTokens& tokens, char* field);     // any token, unchanged
bool TakeExtension(LineTokens& tokens, char* field);   // 3 or more characters
bool TakeExtensionWithoutFirst(LineTokens& tokens, char* field);
// Drops incoming calls: the token fails when `marker` first occurs at index
// 1 or later; a token that starts with the marker is taken whole.
bool TakeDialedUnlessIncoming(LineTokens& tokens, char* field, const char* marker);
bool TakeDuration(LineTokens& tokens, char* duration);
bool SkipMinSec(LineTokens& tokens);
// Pulses steps never fail; an absent token leaves the field empty.
bool TakePulsesOfFiveOrMore(LineTokens& tokens, char* pulses);  // first five, if five or more
bool TakePulsesUpToFive(LineTokens& tokens, char* pulses);      // first five at most
bool NoPulses(char* pulses);                                     // reads nothing

}  // namespace smdr
