// Why a file cannot be opened, in words a user can act on: a folder where a
// file was meant, a parent folder that does not exist, no permission.
#pragma once

#include <string>

namespace smdr::host {

// After open(2) or fopen(3) failed with `savedErrno` on `path` (for writing
// when `forWriting`): the reason, e.g. "the folder /srv/smdr does not
// exist". Never empty.
std::string PathProblem(const std::string& path, int savedErrno, bool forWriting);

// Before a database is opened for writing: the reason it cannot be, and
// what to do, or empty.
std::string DatabasePathProblem(const std::string& path);

// After a read-only connection to the database at `path` failed (SQLite
// says "attempt to write a readonly database" or "unable to open database
// file"): the reason in words a user can act on, or empty when it is none of
// these. A database in WAL mode is read through its -wal and -shm files
// beside it, which the first reader makes when no collector has them open:
// a folder this user cannot write is a reason.
std::string DatabaseReadProblem(const std::string& path);

}  // namespace smdr::host
