// How the host's connections wait for a database another process is writing.
// SQLite's own busy timeout sleeps ever longer between tries, up to 100 ms,
// and so misses a lock that is free only for a moment: behind an import that
// commits and begins again at once it would wait until the import ends.
// These connections try every millisecond instead, and a long writer leaves
// a few milliseconds between its transactions, so that whoever waits gets
// its turn.
#pragma once

#include <sqlite3.h>

namespace smdr::host {

// Waits up to about `timeoutMs` for a lock, trying again every millisecond
// (in place of sqlite3_busy_timeout).
void WaitWhileBusy(sqlite3* db, int timeoutMs);

// Called by a writer between two transactions of one long run: a pause in
// which a waiting connection takes the lock.
void LetOthersWrite();

}  // namespace smdr::host
