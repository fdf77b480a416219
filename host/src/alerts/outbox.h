// The outbox: each alert raised (alerts) and its delivery to each channel
// (alert_deliveries), in the calls' own database.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "alerts/alert_text.h"

namespace smdr::host::alerts {

// A fresh alert id: 32 hex digits from the system's random source.
std::string NewAlertUid();
// Milliseconds since 1970 (the wall clock: the outbox outlives a restart).
int64_t WallNowMs();

struct NewAlert {
  std::string uid;
  std::string site;
  std::string rule;
  std::string kind;  // call, window, silent, link_down, login_refused
  std::optional<int64_t> callId;
  std::string eventTime;  // PBX time: the call's start, the window's last call, the state's change
  AlertText text;
  std::vector<std::string> channels;
};

// The alert and one pending delivery per channel, due at once; in the
// caller's transaction when there is one.
bool WriteAlert(sqlite3* db, const NewAlert& alert, std::string& error);

// When the state `kind` (silent, link_down, login_refused) of `source` that
// the rule `rule` of `site` last alerted began, when that alert was not
// followed by its clear; empty when it was, or when there is none. The
// alert's own fields are the record: nothing else is kept of a state.
bool OpenSourceState(sqlite3* db, const std::string& site, const std::string& rule, const std::string& kind,
                     const std::string& source, std::optional<int64_t>& sinceMs, std::string& error);

// One delivery due.
struct DueDelivery {
  int64_t alert = 0;
  std::string channel;
  int64_t attempts = 0;
  int64_t createdMs = 0;
  std::string uid;
  AlertText text;
};

// The deliveries due at `nowMs`, oldest first, at most `limit`.
bool LoadDueDeliveries(sqlite3* db, int64_t nowMs, int limit, std::vector<DueDelivery>& due, std::string& error);
// When the next pending delivery is due; empty when none is pending.
std::optional<int64_t> NextDueMs(sqlite3* db);
bool MarkSent(sqlite3* db, const DueDelivery& delivery, std::string& error);
// Another attempt at `nextMs`, or the delivery given up (`failed`).
bool MarkAttemptFailed(sqlite3* db, const DueDelivery& delivery, const std::string& why, bool failed,
                       int64_t nextMs, std::string& error);
// The other deliveries of a channel that just failed wait as long.
bool PostponeChannel(sqlite3* db, const std::string& channel, int64_t untilMs, std::string& error);

// The pause after the n-th failed attempt (1 s doubling to 5 min), and how
// long a delivery is tried at all (24 hours).
int64_t RetryPauseMs(int64_t attempts);
inline constexpr int64_t kDeliveryLifetimeMs = int64_t{24} * 3600 * 1000;

}  // namespace smdr::host::alerts
