// One call on its way from a layout parser to the checker.
#pragma once

namespace smdr {

inline constexpr int kCallFieldSize = 129;

// Six NUL-terminated texts in fixed forms, so that one checker serves every
// layout: date DD/MM/YY, time HH:MM (24-hour), duration HH:MM'SS, and the
// extension, pulses and dialled number as the PBX printed them (at most 32
// characters each). The field order is the record's own, not the line's.
struct CallRecord {
  char date[kCallFieldSize];
  char time[kCallFieldSize];
  char duration[kCallFieldSize];
  char extension[kCallFieldSize];
  char pulses[kCallFieldSize];
  char dialedNumber[kCallFieldSize];
};

}  // namespace smdr
