// An online copy of a database while collectors write it: SQLite's backup
// API reads it in one read transaction, so the copy is one committed state
// of it (a prefix of its calls, nothing half-written); checked with
// PRAGMA integrity_check before it takes its name, which it gets by a
// rename, so that a copy under that name is always whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace smdr::host {

struct DatabaseCopy {
  std::string path;   // where it went
  int64_t calls = 0;  // the calls it holds
};

// Copies the database `from` to the new file `to`; an existing `to` is
// replaced only when `replace`. False with `error` set; nothing is left at
// `to` then (an existing file stays as it was).
bool CopyDatabase(const std::string& from, const std::string& to, bool replace, int busyTimeoutMs, DatabaseCopy& copy,
                  std::string& error);

// The name of a copy of `database` made now in the folder `folder`:
// FOLDER/NAME-YYYYMMDDTHHMMSSZ.db, NAME the database's file name without
// its .db (UTC, so that the names sort as the copies were made).
std::string CopyNameIn(const std::string& folder, const std::string& database);

// Removes the copies of `database` in `folder` (named as CopyNameIn names
// them) but the newest `keep`. `removed` lists them. False with `error` set
// when one cannot be removed.
bool KeepNewestCopies(const std::string& folder, const std::string& database, int keep,
                      std::vector<std::string>& removed, std::string& error);

}  // namespace smdr::host
