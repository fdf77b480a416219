/*
 * Works out a prune's cutoffs; zero or fewer months give an empty day, which PruneCentral skips.
 */
#include "retention/prune_order.h"

#include "dates/iso_date.h"

namespace smdr::host::retention {

std::string DayMonthsBefore(CivilDay today, int months) {
  if (months <= 0) return "";
  return IsoDateText(MonthsBefore(today, months));
}

int64_t UtcSecondsOfDay(const std::string& day) { return DayNumber(day) * 86400; }

}  // namespace smdr::host::retention
