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

// How long a delivery is tried at all: 24 hours for an alert.
inline constexpr int64_t kDeliveryLifetimeMs = int64_t{24} * 3600 * 1000;

struct NewAlert {
  std::string uid;
  std::string site;
  std::string rule;
  std::string kind;  // call, window, silent, link_down, login_refused, report
  std::optional<int64_t> callId;
  std::string eventTime;  // PBX time: the call's start, the window's last call, the state's change
  AlertText text;
  std::vector<std::string> channels;
  // A mail attachment (a report's CSV); empty name: none.
  std::string attachmentName;
  std::string attachment;
  int64_t lifetimeMs = kDeliveryLifetimeMs;
  // A mail to this one address instead of the channel's (a manager's own
  // report); empty: the channel's addresses.
  std::string recipient;
};

// The alert and one pending delivery per channel, due at once; in the
// caller's transaction when there is one. Each part goes in under a
// savepoint of its own, so that a failure takes back only that part: a
// delivery that cannot be written is left out (its channel and why are
// added to `lost`) and the alert goes to its other channels. False when the
// alert row or every delivery could not be written: then nothing of the
// alert is kept, and the caller's transaction is as it was (unless SQLite
// rolled it back whole, as a full disk does; sqlite3_get_autocommit says so).
bool WriteAlert(sqlite3* db, const NewAlert& alert, std::vector<std::string>& lost, std::string& error);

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
  int64_t expiresMs = 0;  // no attempt is begun after this
  std::string uid;
  std::string kind;
  AlertText text;
  std::string attachmentName;
  std::string attachment;
  std::string recipient;  // empty: the channel's addresses
};

// The deliveries to one of `channels` due at `nowMs`, oldest first, at most
// `limit`. A delivery to a channel that this run's alerts file does not
// name waits for a run that names it.
bool LoadDueDeliveries(sqlite3* db, int64_t nowMs, int limit, const std::vector<std::string>& channels,
                       std::vector<DueDelivery>& due, std::string& error);
// The delivery of `alert` to `channel` when it is pending and due at `nowMs`.
bool LoadDueDelivery(sqlite3* db, int64_t alert, const std::string& channel, int64_t nowMs,
                     std::optional<DueDelivery>& due, std::string& error);
// When the next pending delivery to one of `channels` is due; empty when
// none is pending.
std::optional<int64_t> NextDueMs(sqlite3* db, const std::vector<std::string>& channels);
// Takes the attempt that is due: no other run begins one until `untilMs`
// (the attempt's own bound and a margin), so that two runs delivering from
// one database never send it both. False in `claimed` when another run
// took it first.
bool ClaimDelivery(sqlite3* db, const DueDelivery& delivery, int64_t nowMs, int64_t untilMs, bool& claimed,
                   std::string& error);
bool MarkSent(sqlite3* db, const DueDelivery& delivery, std::string& error);
// Another attempt at `nextMs`, or the delivery given up (`failed`).
bool MarkAttemptFailed(sqlite3* db, const DueDelivery& delivery, const std::string& why, bool failed,
                       int64_t nextMs, std::string& error);
// The other deliveries of a channel that just failed wait as long.
bool PostponeChannel(sqlite3* db, const std::string& channel, int64_t untilMs, std::string& error);

// A pending delivery to none of `channels` whose lifetime has ended.
struct ExpiredDelivery {
  std::string uid;
  std::string subject;
  std::string channel;
};
// Gives up those deliveries (state failed), each named in `expired`.
bool GiveUpUnnamed(sqlite3* db, int64_t nowMs, const std::vector<std::string>& channels,
                   std::vector<ExpiredDelivery>& expired, std::string& error);

// Where one delivery stands.
struct DeliveryState {
  std::string state;  // pending, sent or failed
  int64_t attempts = 0;
  int64_t nextAttemptMs = 0;
  int64_t expiresMs = 0;
  std::optional<std::string> lastError;
};
bool ReadDeliveryState(sqlite3* db, int64_t alert, const std::string& channel, DeliveryState& state,
                       std::string& error);
// The row id of the alert `uid`; 0 when there is none.
int64_t AlertIdOf(sqlite3* db, const std::string& uid);

// The pause after the n-th failed attempt (1 s doubling to 5 min).
int64_t RetryPauseMs(int64_t attempts);

}  // namespace smdr::host::alerts
