// What every writer does to a database it has opened read-write before its
// first write, and what a reader does to an older one: the page size of a
// new file, WAL mode, the schema brought to the current version.
#pragma once

#include <sqlite3.h>

#include <string>

namespace smdr::host {

// Sets the page size of a new file, switches it to WAL and brings its schema
// to the current version. A step that finds another process holding the
// lock it needs is tried again, with short pauses, until `busyTimeoutMs` has
// passed: SQLite's own busy handler does not wait in every such case (two
// runs turning a new file into a database at once, or one switching it to
// WAL while the other reads it, get "database is locked" at once). So runs
// started together on a path where no database exists yet all get the one
// database. False with `error` naming the step and `path`; a full disk is
// said as such.
bool SetUpForWriting(sqlite3* db, const std::string& path, const std::string& site, int busyTimeoutMs,
                     std::string& error);

// For a command that reads a database a collector made (report, calls,
// status, serve, forward): an older one is brought to the current version
// first, through a read-write connection of its own that is closed again,
// as a collecting run would upgrade it; its journal mode stays as it is. A
// current one is only read. Never creates a file. False with `error` set
// for a missing file, one without a calls table, a newer version, or an
// upgrade that could not be written (the message then says how to upgrade
// it).
bool UpgradeWhenOlder(const std::string& path, const std::string& site, int busyTimeoutMs, std::string& error);

}  // namespace smdr::host
