// Run: the described-layouts module's one export. It reads the description
// file the version setting names, then every line the host hands over.
#include "description/description_reader.h"
#include "driver/call_log.h"
#include "matching/line_source.h"
#include "matching/call_values.h"
#include "matching/record_matcher.h"
#include "platform/clock.h"
#include "platform/date_time.h"
#include "platform/text.h"
#include "smdr/driver_abi.h"

namespace smdr::described {

inline constexpr int kSettingSize = 256;

// As the first module reads its settings: from an empty buffer, ended at its
// last byte whatever the host wrote.
static void ReadSetting(const HostContext& host, SmdrGetSettingSlot slot, char* buffer) {
  buffer[0] = '\0';
  slot(host.hostData, buffer, kSettingSize - 1);
  buffer[kSettingSize - 1] = '\0';
}

namespace {

struct Reading {
  const Description& description;
  RecordMatcher matcher;
  LineSource source;
  int zeroStrip = 0;
  // The clock's reading as fields, taken again when it changes (once a
  // second), for dates printed without a year.
  DateTimeValue clock{-1.0, kDateTimeInvalid};
  DateTimeFields clockFields{};

  const DateTimeFields& FieldsOf(const DateTimeValue& now) {
    if (now.value != clock.value || now.status != clock.status) {
      clock = now;
      clockFields = FieldsOfDateTime(now);
    }
    return clockFields;
  }
};

}  // namespace

static void TakeLine(const HostContext& host, Reading& reading, int length, bool overflowed) {
  const LineOutcome outcome = reading.matcher.Take(reading.source.buffer, length, overflowed);
  switch (outcome.kind) {
    case LineKind::kTooLong:
    case LineKind::kSkipped:
      LogSkippedLine(host, CurrentLocalTime(), outcome, length);
      return;
    case LineKind::kNotMatched:
    case LineKind::kRecordBegun:
      return;
    case LineKind::kRecord:
      break;
  }
  const DateTimeValue checkTime = CurrentLocalTime();
  CallValues values;
  const CallVerdict verdict = ReadCallValues(reading.description, reading.matcher.texts(),
                                             reading.FieldsOf(checkTime), reading.zeroStrip, values);
  if (verdict == CallVerdict::kNotACall) return;
  reading.matcher.KeepAsPrevious();
  HandOverCall(host, checkTime, verdict, values);
}

static int32_t ReadLines(const HostContext& host, const Description& description, int zeroStrip) {
  Reading reading{description, RecordMatcher(description), LineSource{}, zeroStrip, {-1.0, kDateTimeInvalid}, {}};
  if (host.IsStopRequested(host.hostData) != 0) return 0;
  for (;;) {
    const SourceLine line = NextLine(reading.source, host);
    if (line.hasLine) TakeLine(host, reading, line.length, line.overflowed);
    if (line.failure == kStopped) return 0;
    if (host.IsStopRequested(host.hostData) != 0) return 0;
  }
}

static int32_t RunModule(const HostContext& host) {
  char parameterText[kSettingSize];
  char versionText[kSettingSize];
  ReadSetting(host, host.GetParameterSetting, parameterText);
  ReadSetting(host, host.GetVersionSetting, versionText);
  const DateTimeValue startTime = CurrentLocalTime();
  if (host.connectionKind == SMDR_CONNECTION_NETWORK) {
    LogNoLogin(host, startTime);
    return 0;
  }
  const DescriptionLoad load = ReadDescriptionFile(versionText);
  if (!load.description) {
    LogDescriptionRefused(host, startTime, load.error.c_str());
    return 0;
  }
  LogStart(host, startTime, *load.description);
  const int zeroStrip = NumberOfText(parameterText);
  return ReadLines(host, *load.description, zeroStrip < 0 ? 0 : zeroStrip);
}

}  // namespace smdr::described

extern "C" SMDR_EXPORT int32_t SMDR_RUN_CALL Run(const HostContext* context) {
  // Nothing may leave the module as an exception; out of memory while the
  // description is read ends the Run as a wrong description would.
  try {
    return smdr::described::RunModule(*context);
  } catch (...) {
    return 0;
  }
}
