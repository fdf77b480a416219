// What the commands that read a database (report, calls, rejected) share:
// the database option or the central store's, opening it, and the exit
// statuses of their --help.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include <memory>

#include "forward/central_reader.h"
#include "query/call_database.h"
#include "query/sqlite_reader.h"

namespace smdr::host {

inline constexpr char kReadingExitStatuses[] =
    "Exit status: 0 printed; 1 the database could not be read (missing, damaged, of a newer smdr-host), the\n"
    "central store could not be reached or read, or the output failed; 2 wrong command line; 141 standard\n"
    "output was closed early (as by `| head`): the command stops quietly, as a filter killed by SIGPIPE would.\n"
    "A database an older smdr-host wrote is upgraded to this version's layout first.";

// What a reading of the central store (--pg) shows differently.
inline constexpr char kCentralReadingNote[] =
    "With --pg the same query runs in the central store over the calls of every site (or of --site), in\n"
    "one snapshot of it; names, departments and tariffs are each site's own, as it last forwarded them.\n\n";

void AddDatabaseOption(CLI::App& command, std::string& path);

// --pg CONNINFO (excluding --db, which must be added first),
// --pg-password-file FILE and --pg-schema NAME.
void AddCentralOptions(CLI::App& command, CentralSource& source);
// Throws CLI::ValidationError when the central options cannot be used.
void CheckCentralOptions(const CentralSource& source);

// The database a reading command reads: the local file, or the central
// store when --pg was given.
class ReadingDatabase {
 public:
  bool Open(const char* command, const std::string& path, const CentralSource& central);
  StoreReader& reader() { return *reader_; }

 private:
  CallDatabase local_;
  std::unique_ptr<StoreReader> reader_;
};

// Says `error` on standard error; returns the exit status of a failed read.
int ReadFailed(const char* command, const std::string& error);

}  // namespace smdr::host
