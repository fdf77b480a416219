// What the commands that read a database (report, calls, rejected) share:
// the database option, opening it, and the exit statuses of their --help.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include "query/call_database.h"

namespace smdr::host {

inline constexpr char kReadingExitStatuses[] =
    "Exit status: 0 printed; 1 the database could not be read (missing, damaged, of a newer smdr-host) or the\n"
    "output failed; 2 wrong command line; 141 standard output was closed early (as by `| head`): the command\n"
    "stops quietly, as a filter killed by SIGPIPE would.\n"
    "A database an older smdr-host wrote is upgraded to this version's layout first.";

void AddDatabaseOption(CLI::App& command, std::string& path);

// Opens `path` for reading, saying on standard error why it could not.
bool OpenForReading(const char* command, const std::string& path, CallDatabase& db);

// Says `error` on standard error; returns the exit status of a failed read.
int ReadFailed(const char* command, const std::string& error);

}  // namespace smdr::host
