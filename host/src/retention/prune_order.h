// What a prune removes: the calls that started before a day, the rejected
// lines received before it, the access log's rows before its own day; from
// the settings' retention_months and audit_retention_months, counted back
// from today.
#pragma once

#include <cstdint>
#include <string>

#include "dates/civil_day.h"

namespace smdr::host::retention {

struct PruneOrder {
  std::string before;  // YYYY-MM-DD: calls that started before it (PBX time), lines received before it (UTC); empty: none
  bool anonymise = false;  // keep such calls, their number's last digits hidden
  int anonymiseDigits = 3;
  std::string auditBefore;  // YYYY-MM-DD (UTC): access log rows before it; empty: none
  bool dryRun = false;
};

// The day `months` months before `today`; empty for 0 months (kept).
std::string DayMonthsBefore(CivilDay today, int months);
// Seconds since 1970 of a day's start in UTC.
int64_t UtcSecondsOfDay(const std::string& day);

// What a prune did, or would do with --dry-run.
struct PruneCounts {
  int64_t callsDeleted = 0;
  int64_t callsAnonymised = 0;
  int64_t callsKept = 0;
  int64_t rejectedDeleted = 0;
  int64_t alertsDeleted = 0;
  int64_t accessDeleted = 0;
  int64_t sessionsEnded = 0;
  int64_t partitionsDropped = 0;  // centrally
};

}  // namespace smdr::host::retention
