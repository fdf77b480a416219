// The store's identity: a random id given to a database when it is made,
// so that a central store tells two databases apart even when they collect
// under one site name (a database replaced on a new disk, two machines of
// the same name).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace smdr::host {

// A random (version 4) UUID in its usual text form; empty when the system
// gave no random bytes.
std::string NewStoreId();

// The tables whose rows go to a central store under a key of the database.
enum class KeyedTable { kCalls, kRejected, kImports };

// An earlier store id of the database: a database restored from an earlier
// copy begins a new epoch under a new id, and the rows up to these ids
// (above the epoch before) keep the old one, so that they keep their key
// centrally.
struct StoreEpoch {
  std::string storeId;
  int64_t callsTo = 0;
  int64_t rejectedTo = 0;
  int64_t importsTo = 0;
  int64_t To(KeyedTable table) const;
};

struct StoreIdentity {
  std::string storeId;
  // Rows up to these ids were stored before the database had an id and
  // keep the key of their site centrally (see SiteKey).
  int64_t siteKeyedCallsTo = 0;
  int64_t siteKeyedRejectedTo = 0;
  int64_t siteKeyedImportsTo = 0;
  std::vector<StoreEpoch> epochs;  // the oldest first

  int64_t SiteKeyedTo(KeyedTable table) const;
  // The store id of the row `id` of `table`; empty when it goes under the
  // key of its site.
  const std::string& StoreOf(KeyedTable table, int64_t id) const;
  // The store id the database had first (the oldest epoch's, or its id now).
  const std::string& FirstStoreId() const { return epochs.empty() ? storeId : epochs.front().storeId; }
};

// False with `error` set when the database has no store id.
bool ReadStoreIdentity(sqlite3* db, StoreIdentity& identity, std::string& error);

// In the caller's transaction: `identity`'s store id becomes an epoch of
// the database, covering its rows up to the ids given, and `newStoreId` its
// id from now on. False with `error` set, also when the database's store id
// is no longer `identity`'s (another run began the epoch first).
bool BeginStoreEpoch(sqlite3* db, const StoreIdentity& identity, const StoreEpoch& closing,
                     const std::string& newStoreId, std::string& error);

// The central key of a row stored before its database had an id: what the
// central store's upgrade gave the rows that were keyed by site.
std::string SiteKey(std::string_view site);

}  // namespace smdr::host
