// What the commands about people (users, audit, prune) share: where the
// accounts are (--db, or the central store's --pg), and a new password read
// from a file or from standard input, never from the command line.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include "commands/writable_database.h"
#include "forward/central_reader.h"
#include "people/people_store.h"

namespace smdr::host {

struct PeopleSource {
  std::string dbPath = "calls.db";
  CentralSource central;
  bool Central() const { return !central.conninfo.empty(); }
  std::string Shown() const;  // the database or the central schema, for messages
};

// --db, or --pg with --pg-password-file and --pg-schema.
void AddPeopleSourceOptions(CLI::App& command, PeopleSource& source);
// Throws CLI::ValidationError when the central options cannot be used.
void CheckPeopleSource(const PeopleSource& source);

// The local database (brought to this version; never created) or the central
// store (its schema created or brought up to date). Says what went wrong on
// standard error and returns false.
bool OpenPeopleStore(const char* command, const PeopleSource& source, WritableDatabase& local,
                     people::PeopleStore& store);

// A password for an account: the first line of `file`, or of standard input
// when `file` is empty and standard input is not a terminal. It must be
// kShortestPassword to kLongestPassword bytes. False with `error` set (which
// never holds the password).
bool ReadNewPassword(const std::string& file, std::string& password, std::string& error);

}  // namespace smdr::host
