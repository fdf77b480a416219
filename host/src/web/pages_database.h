// The database as the pages read it: read-only, beside a collector that
// keeps writing (WAL), and only of the schema version this host knows.
#pragma once

#include <sqlite3.h>

#include <string>

namespace smdr::host::web {

// Null with `error` set when the file is missing, is no database of ours or
// of another schema version.
sqlite3* OpenPagesDatabase(const std::string& path, std::string& error);

}  // namespace smdr::host::web
