// The database as the pages read it: read-only, beside a collector that
// keeps writing (WAL), of the schema version this host knows.
#pragma once

#include <sqlite3.h>

#include <string>

namespace smdr::host::web {

// An older database is upgraded first, as a collector would (`upgradeSite`
// fills the site of rows stored before sites existed), through a
// connection of its own; then it is opened read-only. Null with `error` set
// when the file is missing, is no database of ours, is newer, or is older
// and cannot be written (the message says how to upgrade it).
sqlite3* OpenPagesDatabase(const std::string& path, const std::string& upgradeSite, std::string& error);

}  // namespace smdr::host::web
