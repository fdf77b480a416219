// What the commands that read a database (report, calls, rejected) share:
// the database option or the central store's, opening it, and the exit
// statuses of their --help.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include "forward/central_snapshot.h"
#include "query/call_database.h"
#include "query/call_filter.h"

namespace smdr::host {

inline constexpr char kReadingExitStatuses[] =
    "Exit status: 0 printed; 1 the database could not be read (missing, damaged, of a newer smdr-host), the\n"
    "central store could not be reached or read, or the output failed; 2 wrong command line; 141 standard\n"
    "output was closed early (as by `| head`): the command stops quietly, as a filter killed by SIGPIPE would.\n"
    "A database an older smdr-host wrote is upgraded to this version's layout first.";

// What a reading of the central store (--pg) shows differently.
inline constexpr char kCentralReadingNote[] =
    "With --pg the calls of every site (or of --site) in the period are copied from the central store and\n"
    "read like a database. Forwarding sends each call's cost but not the sites' tariffs or directories:\n"
    "the currency is not shown, and names and departments are empty unless the central schema has tables\n"
    "extensions, tariffs and tariff_rows of the host's own layout.\n\n";

void AddDatabaseOption(CLI::App& command, std::string& path);

// --pg CONNINFO (excluding --db, which must be added first),
// --pg-password-file FILE and --pg-schema NAME.
void AddCentralOptions(CLI::App& command, CentralSource& source);
// Throws CLI::ValidationError when the central options cannot be used.
void CheckCentralOptions(const CentralSource& source);

// The database a reading command reads: the local file, or a copy of the
// central store's rows in `scope` when --pg was given.
// What a central store must give for the calls of `filter`: its site and
// period, no rejected lines.
SnapshotScope CallScope(const CallFilter& filter);

class ReadingDatabase {
 public:
  bool Open(const char* command, const std::string& path, const CentralSource& central, const SnapshotScope& scope);
  sqlite3* handle() const { return central_.handle() != nullptr ? central_.handle() : local_.handle(); }
  bool BeginRead(std::string& error);

 private:
  CallDatabase local_;
  CentralSnapshot central_;
};

// Says `error` on standard error; returns the exit status of a failed read.
int ReadFailed(const char* command, const std::string& error);

}  // namespace smdr::host
