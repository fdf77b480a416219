/*
 * Turns one call record, still held as text fields, into date-time values and passes it to the
 * host. The fields are cleaned and cut up in place, then date, start time and duration are built
 * in that order; the first invalid one ends the work with a log line and no StoreCall. A call that
 * passes is logged before it is stored, so its line appears even when nothing is stored.
 */
#include "calls/check_and_store.h"

#include "calls/number_cleaning.h"
#include "driver/module_state.h"
#include "platform/clock.h"
#include "platform/date_time.h"
#include "platform/format.h"
#include "platform/text.h"

namespace smdr {

// Windows-1250: 0x9A is s with caron, 0xE8 c with caron.
#define SMDR_RECEIVED "Primljeno je - Razgovor "

static void Log(const HostContext& host, const DateTimeValue& when, const Text& message) {
  host.LogMessage(host.hostData, &when, message.c_str());
}

// Two-digit years: 50 to 99 are the 1900s, everything below the 2000s.
static int FourDigitYear(int twoDigitYear) {
  // 49 gives 2049 and 50 gives 1950.
  return twoDigitYear >= 50 ? 1900 + twoDigitYear : 2000 + twoDigitYear;
}

// Whole seconds of a span, the small constant covering the rounding of the
// day fraction.
static int WholeSeconds(const DateTimeSpan& span) {
  // The cast truncates, so a product of 59.9999999 would count as 59 seconds without the added
  // constant.
  return static_cast<int>(span.value * 86400.0 + 5.787037037037037e-06);
}

void CheckAndStoreCall(const HostContext& host, CallRecord& record) {
  const DateTimeValue checkTime = CurrentLocalTime();
  Text message;

  // The NULs replace the separators, so 24.12.99 becomes three texts at offsets 0, 3 and 6, and
  // each number ends with its own field.
  record.date[2] = '\0';
  record.date[5] = '\0';
  TrimLeadingBlanks(record.extension);
  TrimLeadingBlanks(record.dialedNumber);
  // Blanks must go first, since one before the zeros would end the stripping at once. The count is
  // read afresh for each call because a Run on another thread may change it.
  StripLeadingZeros(record.dialedNumber, zeroStripCount.load(std::memory_order_relaxed));
  const char* extension = record.extension;
  const char* dialed = record.dialedNumber;
  const int pulses = NumberOfText(record.pulses);

  const int year = FourDigitYear(NumberOfText(record.date + 6));
  const int day = NumberOfText(record.date);
  const int month = NumberOfText(record.date + 3);
  const DateTimeValue callDate = MakeDateTime(year, month, day, 0, 0, 0);
  if (callDate.status != kDateTimeValid) {
    FormatText<SMDR_RECEIVED "s pogre\x9Anim datumom (%02d.%02d.%04d), sa broja %s, "
                             "pozvano %s, impulsi %d">(message, day, month, year, extension,
                                                       dialed, pulses);
    Log(host, checkTime, message);
    return;
  }

  record.time[2] = '\0';
  const int hour = NumberOfText(record.time);
  const int minute = NumberOfText(record.time + 3);
  // Built on the date already found valid, so a failure here is reported as a wrong time.
  const DateTimeValue callStart = MakeDateTime(year, month, day, hour, minute, 0);
  if (callStart.status != kDateTimeValid) {
    FormatText<SMDR_RECEIVED "s pogre\x9Anim vremenom (%02d:%02d), sa broja %s, pozvano %s, "
                             "impulsi %d">(message, hour, minute, extension, dialed, pulses);
    Log(host, checkTime, message);
    return;
  }

  record.duration[2] = '\0';
  record.duration[5] = '\0';
  const int hours = NumberOfText(record.duration);
  const int minutes = NumberOfText(record.duration + 3);
  const int seconds = NumberOfText(record.duration + 6);
  const DateTimeSpan duration = MakeDateTimeSpan(0, hours, minutes, seconds);
  if (duration.status != kDateTimeValid) {
    // The missing opening parenthesis is the PBX log's own wording.
    FormatText<SMDR_RECEIVED "s pogre\x9Anim trajanjem %02d:%02d:%02d), sa broja %s, "
                             "pozvano %s, impulsi %d">(message, hours, minutes, seconds,
                                                       extension, dialed, pulses);
    Log(host, checkTime, message);
    return;
  }

  // A valid value gives back exactly the fields it was built from, so the
  // line shows those numbers.
  FormatText<SMDR_RECEIVED "sa broja %s, pozvano %s, impulsi %d, po\xE8"
                           "etak %02d.%02d.%04d. %02d:%02d, trajanje %02d:%02d:%02d">(
      message, extension, dialed, pulses, day, month, year, hour, minute, hours, minutes,
      seconds);
  Log(host, checkTime, message);

  // Either one alone is enough to store the call: 0 pulses with 5 seconds is kept, and so is 1
  // pulse with 0 seconds.
  if (pulses == 0 && WholeSeconds(duration) == 0) {
    FormatText<"Razgovor nije spremljen - nema impulsa">(message);
    Log(host, checkTime, message);
    return;
  }
  host.StoreCall(host.hostData, SMDR_STORE_CALL_KIND, &callDate, &callStart, &duration, extension,
                 pulses, 0, 0, dialed);
}

}  // namespace smdr
