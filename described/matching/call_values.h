// A record's texts read as a call: the date (a year or a whole date taken
// from the clock where the layout prints none), the start, the duration,
// pulses, cost, direction and the numbers. An impossible date, time or
// duration is refused with its reason, as the first module refuses one; a
// text that does not have its field's shape is no call at all.
#pragma once

#include <cstdint>
#include <string_view>

#include "description/description.h"
#include "matching/record_matcher.h"
#include "matching/record_texts.h"
#include "platform/date_time.h"

namespace smdr::described {

enum class CallVerdict { kCall, kWrongDate, kWrongTime, kWrongDuration, kNotACall };

struct CallValues {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  int printedHour = 0;  // as printed: a 12-hour clock's 12 for 00, the hour of a refused time
  // The duration as the log line shows it: hours, minutes, seconds (as read
  // when they are impossible).
  int hours = 0, minutes = 0, seconds = 0;
  int64_t durationSeconds = 0;
  // For a call: its date at 00:00 and its start, as StoreCall takes them.
  DateTimeValue callDate{0.0, kDateTimeInvalid};
  DateTimeValue callStart{0.0, kDateTimeInvalid};
  int pulses = 0;
  int64_t costCents = -1;  // -1: the layout prints no cost, or printed none
  Direction direction = Direction::kOutgoing;
  std::string_view extension, dialled, trunk, caller, account;
  char why[kWhySize];  // kNotACall: which field does not fit its format (its first byte set otherwise)

  CallValues() { why[0] = '\0'; }
};

// `now` is the clock's local time; `zeroStrip` leading zeros are removed
// from the dialled number. `values` is a fresh CallValues; its texts' views
// point into `texts`.
CallVerdict ReadCallValues(const Description& description, const RecordTexts& texts, const DateTimeFields& now,
                           int zeroStrip, CallValues& values);

// The clock's reading as fields (the inverse of MakeDateTime for a valid value).
DateTimeFields FieldsOfDateTime(const DateTimeValue& value);

}  // namespace smdr::described
