// What else happens when a call is stored: the alerts' outbox rows are
// written by an observer inside the transaction of the call itself.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "store/call_row.h"

namespace smdr::host {

class StoredCallObserver {
 public:
  virtual ~StoredCallObserver() = default;
  // Inside the transaction that inserted the call (`callId`): what it writes
  // commits or rolls back with the call. `replayed`: the call comes from the
  // spool. False with `error` set takes the call's insert back as well.
  virtual bool CallStored(sqlite3* db, int64_t callId, const CallRow& row, bool replayed, std::string& error) = 0;
  // After a commit of calls.
  virtual void Committed() = 0;
  // Before `db` is closed, so that statements prepared on it go first.
  virtual void Closing(sqlite3* db) = 0;
};

}  // namespace smdr::host
