// The layouts side by side. Every line is searched for its first date token
// (ParseLines); what follows it is each layout's own, token by token. The
// first step that fails drops the line.
#include "smdr/layouts.h"

#include "smdr/line_match.h"

namespace smdr {

// date time . . . extension dialled duration pulses
static bool StepsV1(LineTokens& t, CallRecord& r) {
  CopyDate(t, r.date);
  return TakeTime24(t, r.time) && SkipPresent(t) && SkipPresent(t) && SkipPresent(t) &&
         TakePresent(t, r.extension) && TakePresent(t, r.dialedNumber) &&
         TakeDuration(t, r.duration) && TakePresent(t, r.pulses);
}

// As version 1, with the date printed month first.
static bool StepsV5(LineTokens& t, CallRecord& r) {
  ReorderDateFormatted(t, r.date);
  return TakeTime24(t, r.time) && SkipPresent(t) && SkipPresent(t) && SkipPresent(t) &&
         TakePresent(t, r.extension) && TakePresent(t, r.dialedNumber) &&
         TakeDuration(t, r.duration) && TakePresent(t, r.pulses);
}

// date time . Xextension . dialled duration pulses; 12-hour times allowed.
static bool StepsV2(LineTokens& t, CallRecord& r) {
  CopyDate(t, r.date);
  return TakeTime(t, r.time) && SkipPresent(t) && TakeExtensionWithoutFirst(t, r.extension) &&
         SkipPresent(t) && TakePresent(t, r.dialedNumber) && TakeDuration(t, r.duration) &&
         TakePresent(t, r.pulses);
}

// As version 2, with the date printed month first.
static bool StepsV21(LineTokens& t, CallRecord& r) {
  ReorderDateJoined(t, r.date);
  return TakeTime(t, r.time) && SkipPresent(t) && TakeExtensionWithoutFirst(t, r.extension) &&
         SkipPresent(t) && TakePresent(t, r.dialedNumber) && TakeDuration(t, r.duration) &&
         TakePresent(t, r.pulses);
}

// date time extension . dialled duration [pulses]; incoming calls carry
// "INCOMING" inside the dialled number.
static bool StepsV3(LineTokens& t, CallRecord& r) {
  CopyDate(t, r.date);
  return TakeTime(t, r.time) && TakeExtension(t, r.extension) && SkipPresent(t) &&
         TakeDialedUnlessIncoming(t, r.dialedNumber, "INCOMING") &&
         TakeDuration(t, r.duration) && TakePulsesOfFiveOrMore(t, r.pulses);
}

// As version 3, with the date printed month first and a shorter pulses rule.
static bool StepsV4(LineTokens& t, CallRecord& r) {
  ReorderDateFormatted(t, r.date);
  return TakeTime(t, r.time) && TakeExtension(t, r.extension) && SkipPresent(t) &&
         TakeDialedUnlessIncoming(t, r.dialedNumber, "INCOMING") &&
         TakeDuration(t, r.duration) && TakePulsesUpToFive(t, r.pulses);
}

// date time extension . dialled M'SS duration; no pulses; incoming "<I>".
static bool StepsVA(LineTokens& t, CallRecord& r) {
  CopyDate(t, r.date);
  return TakeTime(t, r.time) && TakeExtension(t, r.extension) && SkipPresent(t) &&
         TakeDialedUnlessIncoming(t, r.dialedNumber, "<I>") && SkipMinSec(t) &&
         TakeDuration(t, r.duration) && NoPulses(r.pulses);
}

// As version A without the M'SS token.
static bool StepsVB(LineTokens& t, CallRecord& r) {
  CopyDate(t, r.date);
  return TakeTime(t, r.time) && TakeExtension(t, r.extension) && SkipPresent(t) &&
         TakeDialedUnlessIncoming(t, r.dialedNumber, "<I>") && TakeDuration(t, r.duration) &&
         NoPulses(r.pulses);
}

int ParseLayoutV1(const HostContext& host, LineReader& reader, CallRecord& record) {
  return ParseLines(host, reader, record, StepsV1);
}
int ParseLayoutV2(const HostContext& host, LineReader& reader, CallRecord& record) {
  return ParseLines(host, reader, record, StepsV2);
}
int ParseLayoutV21(const HostContext& host, LineReader& reader, CallRecord& record) {
  return ParseLines(host, reader, record, StepsV21);
}
int ParseLayoutV5(const HostContext& host, LineReader& reader, CallRecord& record) {
  return ParseLines(host, reader, record, StepsV5);
}
int ParseLayoutV3(const HostContext& host, LineReader& reader, CallRecord& record) {
  return ParseLines(host, reader, record, StepsV3);
}
int ParseLayoutV4(const HostContext& host, LineReader& reader, CallRecord& record) {
  return ParseLines(host, reader, record, StepsV4);
}
int ParseLayoutVA(const HostContext& host, LineReader& reader, CallRecord& record) {
  return ParseLines(host, reader, record, StepsVA);
}
int ParseLayoutVB(const HostContext& host, LineReader& reader, CallRecord& record) {
  return ParseLines(host, reader, record, StepsVB);
}

}  // namespace smdr
