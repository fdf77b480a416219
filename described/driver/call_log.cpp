/*
 * Words the driver's log messages, in Croatian and Windows-1250, and passes finished calls to the
 * host. HandOverCall goes by the verdict: a line that is no call produces nothing, a call with a
 * wrong date, time or duration is only logged, and a good call is logged and then stored.
 * Everything leaves through the host's LogMessage and StoreCall callbacks, with hostData handed
 * back unchanged.
 */
#include "driver/call_log.h"

#include "platform/date_time.h"
#include "platform/format.h"
#include "platform/text.h"

namespace smdr::described {

// Windows-1250: 0x9A is s with caron, 0xE8 c with caron, 0x9E z with caron.
#define SMDR_RECEIVED "Primljeno je - Razgovor "

// The time and the message belong to the caller's frame, so the pointers are good only while
// LogMessage runs.
static void Log(const HostContext& host, const DateTimeValue& when, const Text& message) {
  host.LogMessage(host.hostData, &when, message.c_str());
}

void LogStart(const HostContext& host, const DateTimeValue& when, const Description& description) {
  Text message;
  FormatText<"SMDR opis %s (%s)">(message, description.name.c_str(), description.path.c_str());
  Log(host, when, message);
}

void LogDescriptionRefused(const HostContext& host, const DateTimeValue& when, const char* error) {
  Text message;
  FormatText<"Opis rasporeda nije ispravan: %s">(message, error);
  Log(host, when, message);
}

void LogNoLogin(const HostContext& host, const DateTimeValue& when) {
  Text message;
  // The literal is split after \x9E because a hex escape takes in every hex digit that follows,
  // and the next letter, a, is one. In the first word an n follows, so no split is needed.
  FormatText<"Mre\x9Ena veza s prijavom nije podr\x9E" "ana">(message);
  Log(host, when, message);
}

void LogSkippedLine(const HostContext& host, const DateTimeValue& when, const LineOutcome& outcome, int length) {
  Text message;
  if (outcome.kind == LineKind::kTooLong) {
    FormatText<"Presko\xE8" "en predug redak (%d znakova)">(message, length);
  } else {
    // Patterns are indexed from 0 but shown from 1, so index 0 appears as 1.
    FormatText<"Presko\xE8" "en redak (uzorak %d)">(message, outcome.skipPattern + 1);
  }
  Log(host, when, message);
}

static int32_t CallKindOf(Direction direction) {
  switch (direction) {
    case Direction::kOutgoing: return SMDR_STORE_CALL_KIND;
    case Direction::kIncoming: return SMDR_CALL_KIND_INCOMING;
    case Direction::kInternal: return SMDR_CALL_KIND_INTERNAL;
    case Direction::kTransfer: return SMDR_CALL_KIND_TRANSFER;
  }
  // Reached only by a value outside the enum, which is then treated as outgoing.
  return SMDR_STORE_CALL_KIND;
}

static int Length(std::string_view text) { return static_cast<int>(text.size()); }

void HandOverCall(const HostContext& host, const DateTimeValue& when, CallVerdict verdict, const CallValues& values) {
  Text message;
  // These pointers, and those of trunk, caller and account below, are passed on as C strings, so
  // each view must be non-null and followed by a zero byte.
  const char* extension = values.extension.data();
  const char* dialled = values.dialled.data();
  switch (verdict) {
    case CallVerdict::kNotACall:
      return;
    case CallVerdict::kWrongDate:
      // Prints the numbers held in values, not callDate, so the log shows the date that was
      // refused.
      FormatText<SMDR_RECEIVED "s pogre\x9Anim datumom (%02d.%02d.%04d), sa broja %s, pozvano %s, impulsi %d">(
          message, values.day, values.month, values.year, extension, dialled, values.pulses);
      Log(host, when, message);
      return;
    case CallVerdict::kWrongTime:
      // Uses printedHour, whereas the message for a good call uses hour.
      FormatText<SMDR_RECEIVED "s pogre\x9Anim vremenom (%02d:%02d), sa broja %s, pozvano %s, impulsi %d">(
          message, values.printedHour, values.minute, extension, dialled, values.pulses);
      Log(host, when, message);
      return;
    case CallVerdict::kWrongDuration:
      // The missing opening parenthesis is the first module's wording, which
      // the host reads.
      FormatText<SMDR_RECEIVED "s pogre\x9Anim trajanjem %02d:%02d:%02d), sa broja %s, pozvano %s, impulsi %d">(
          message, values.hours, values.minutes, values.seconds, extension, dialled, values.pulses);
      Log(host, when, message);
      return;
    case CallVerdict::kCall:
      break;
  }
  // The extra data goes out before the call's own message, and only when at least one of the three
  // is present. Each text follows its length, so a comma inside it cannot be mistaken for the
  // separator: trunk "17" alone gives "vod 2:17, pozivatelj 0:, konto 0:".
  if (!values.trunk.empty() || !values.caller.empty() || !values.account.empty()) {
    FormatText<"Dodatni podaci - vod %d:%s, pozivatelj %d:%s, konto %d:%s">(
        message, Length(values.trunk), values.trunk.data(), Length(values.caller), values.caller.data(),
        Length(values.account), values.account.data());
    Log(host, when, message);
  }
  FormatText<SMDR_RECEIVED "sa broja %s, pozvano %s, impulsi %d, po\xE8" "etak %02d.%02d.%04d. %02d:%02d, "
                           "trajanje %02d:%02d:%02d">(message, extension, dialled, values.pulses, values.day,
                                                      values.month, values.year, values.hour, values.minute,
                                                      values.hours, values.minutes, values.seconds);
  Log(host, when, message);
  const int64_t total = values.durationSeconds;
  // Splits the total into days, hours, minutes and seconds: 90061 seconds become 1 day, 1 hour, 1
  // minute and 1 second.
  const DateTimeSpan duration = MakeDateTimeSpan(static_cast<int>(total / 86400), static_cast<int>(total / 3600 % 24),
                                                 static_cast<int>(total / 60 % 60), static_cast<int>(total % 60));
  // Any negative cost is passed as -1, while a cost of zero stays 0.
  const int32_t cost = values.costCents < 0 ? -1 : static_cast<int32_t>(values.costCents);
  // Values of their own, 8-aligned: a host that takes a packed double by
  // reference (as a double, not through the struct) meets it aligned.
  alignas(8) const DateTimeValue callDate = values.callDate;
  alignas(8) const DateTimeValue callStart = values.callStart;
  // The date, start and duration are locals, so their addresses hold only until StoreCall returns.
  host.StoreCall(host.hostData, CallKindOf(values.direction), &callDate, &callStart, &duration, extension,
                 values.pulses, cost, 0, dialled);
}

}  // namespace smdr::described
