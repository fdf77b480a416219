// The alerts raised and each one's delivery to each channel, as the outbox
// of a site's database holds them, with the call behind an alert: what
// `smdr-host alerts` lists and the page /alerts shows, a keyset page at a
// time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "query/scope.h"
#include "query/store_reader.h"

namespace smdr::host {

struct AlertFilter {
  std::string sinceEvent;  // "YYYY-MM-DD HH:MM:SS" (PBX time) or empty
  std::string untilEvent;
  std::string state;  // pending, sent, failed or empty
  std::string site;   // empty: every site
  // Of the asking person: their sites' alerts; with departments, only the
  // alerts about a call of their departments (the others are about a site's
  // link or a window of several calls). Numbers shown as the scope says.
  Scope scope;
};

struct AlertDeliveryRow {
  int64_t alertId = 0;
  std::string uid;
  std::string site;
  std::string rule;
  std::string kind;       // call, window, silent, link_down, login_refused
  std::string eventTime;  // PBX time: the call's start, the window's last call, the state's change
  std::string raisedAt;   // UTC
  std::string subject;
  std::string channel;
  std::string state;
  int64_t attempts = 0;
  std::optional<std::string> lastError;
  std::optional<std::string> sentAt;  // UTC
  // The call the alert is about, while the database holds it.
  std::optional<int64_t> callId;
  std::optional<std::string> callStart;  // YYYY-MM-DD HH:MM:SS
  std::string extension;     // bytes from the PBX
  std::string dialedNumber;  // bytes from the PBX
  std::string cursor;        // this row's key, for AlertListing::after
};

// In the order of the alerts' events, then of their ids and channels.
struct AlertListing {
  bool newestFirst = false;
  std::string after;  // a row's cursor: only the rows after it in this order
  int64_t limit = 0;  // 0: every row
};

// Whether `cursor` is the key of a row as AlertDeliveryRow::cursor has it.
bool IsAlertCursor(const std::string& cursor);

// The outbox is each site's own: the central store holds no alerts.
bool HoldsAlerts(const StoreReader& store);

// How many deliveries under `filter` (its state aside) are pending, sent
// and failed.
struct AlertStateCounts {
  int64_t pending = 0;
  int64_t sent = 0;
  int64_t failed = 0;
};
bool LoadAlertStateCounts(StoreReader& store, const AlertFilter& filter, AlertStateCounts& counts, std::string& error);

// `each` returns false to stop early. False with `error` set when reading
// failed.
bool ForEachAlertDelivery(StoreReader& store, const AlertFilter& filter, const AlertListing& listing,
                          const std::function<bool(const AlertDeliveryRow&)>& each, std::string& error);

}  // namespace smdr::host
