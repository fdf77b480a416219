// A whole database reconciled with the central store: every key of its
// calls, rejected lines and imports compared (reconcile.h), then, unless
// only checking, what the central store lacks marked to be sent again and,
// when the database turns out to be restored from an earlier copy, a new
// epoch begun: a new store id for what it stores from now on, the old one
// kept for the rows it holds, so that they keep their key centrally.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "forward/central_store.h"
#include "forward/local_spool.h"
#include "forward/reconcile.h"

namespace smdr::host {

// What a restore cost: told to the log, and to the alerts.
struct RestoreNotice {
  std::string site;
  std::string oldStoreId;
  std::string newStoreId;
  int64_t lostCalls = 0;  // held centrally under the old id, lacking here
  int64_t firstLost = 0;  // their local ids there
  int64_t lastLost = 0;
  std::string Text(const std::string& dbPath) const;
};

// Called in the transaction that begins the epoch, so that what it writes
// (an alert) is kept exactly when the epoch is.
using RestoreHook = std::function<bool(sqlite3* db, const RestoreNotice& notice, std::string& error)>;

struct ReconcileOutcome {
  std::vector<KeyDifference> differences;  // the keys whose rows differ
  int64_t localCalls = 0;                  // compared, every key
  int64_t centralCalls = 0;
  int64_t toSend = 0;     // rows the central store lacks or holds with other costs or figures
  int64_t resent = 0;     // of those, rows that were marked forwarded: their marks were wrong
  int64_t conflicts = 0;    // rows the central store holds otherwise under their key
  int64_t onlyCentral = 0;  // rows the central store holds that this database lacks
  // What a restore of this database lost, which the central store still
  // holds: calls (`forward --pull-missing` copies them back), and rejected
  // lines and imports (they stay there). Not in the two above.
  int64_t lostCalls = 0;
  int64_t lostOther = 0;
  // The central store holds rows under the database's id now after the
  // last that agrees: it was restored from an earlier copy.
  bool restored = false;
  std::optional<RestoreNotice> restore;  // the epoch begun
  bool mended = false;                   // what differs is marked to be sent
  // Nothing differs but rows not forwarded yet, and the rejected lines and
  // imports a restore lost.
  bool Agrees() const { return resent == 0 && conflicts == 0 && onlyCentral == 0 && lostCalls == 0 && !restored; }
  // One line: what agreed and what was done.
  std::string Summary() const;
};

enum class ReconcileMode { kCheck, kMend };

// Compares the database of `spool` with the central store. kMend (the
// forwarder) marks what is to be sent again, begins the epoch of a restored
// database (calling `onRestore`), records the summary as the last
// reconcile, and reloads the spool's store id; kCheck changes nothing.
bool ReconcileStore(LocalSpool& spool, CentralStore& central, const std::string& fallbackSite, ReconcileMode mode,
                    const RestoreHook& onRestore, ReconcileOutcome& outcome, std::string& error);

// The lines `forward --check` prints about `outcome`: each key that
// differs, what differs, the first conflicts with both calls.
std::vector<std::string> DifferenceLines(LocalSpool& spool, CentralStore& central, const std::string& fallbackSite,
                                         const ReconcileOutcome& outcome);

}  // namespace smdr::host
