// The store's identity: a random id given to a database when it is made,
// so that a central store tells two databases apart even when they collect
// under one site name (a database replaced on a new disk, two machines of
// the same name).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace smdr::host {

// A random (version 4) UUID in its usual text form; empty when the system
// gave no random bytes.
std::string NewStoreId();

struct StoreIdentity {
  std::string storeId;
  // Rows up to these ids were stored before the database had an id and
  // keep the key of their site centrally (see SiteKey).
  int64_t siteKeyedCallsTo = 0;
  int64_t siteKeyedRejectedTo = 0;
  int64_t siteKeyedImportsTo = 0;
};

// False with `error` set when the database has no store id.
bool ReadStoreIdentity(sqlite3* db, StoreIdentity& identity, std::string& error);

// The central key of a row stored before its database had an id: what the
// central store's upgrade gave the rows that were keyed by site.
std::string SiteKey(std::string_view site);

}  // namespace smdr::host
