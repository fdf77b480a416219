/*
 * Lets a command choose where the accounts are kept, open that store and read a new password. The
 * options fill a PeopleSource, CheckPeopleSource judges it after parsing, and OpenPeopleStore then
 * opens either the central store or the local database. OpenPeopleStore prints its own errors,
 * while ReadNewPassword returns the text for its caller to print.
 */
#include "commands/people_options.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

#include "commands/common_options.h"
#include "commands/reading_command.h"
#include "people/password_hash.h"

namespace smdr::host {

// Another run's write waits no longer than for a collector.

std::string PeopleSource::Shown() const {
  return Central() ? "the central store (schema " + central.schema + ")" : dbPath;
}

void AddPeopleSourceOptions(CLI::App& command, PeopleSource& source) {
  command.add_option("--db", source.dbPath, "the local database that keeps the accounts")->capture_default_str();
  AddCentralOptions(command, source.central);
}

void CheckPeopleSource(const PeopleSource& source) { CheckCentralOptions(source.central); }

// For a local source the store works on the handle held by local, so the caller must keep local
// open as long as it uses store. A central source leaves local untouched.
bool OpenPeopleStore(const char* command, const PeopleSource& source, WritableDatabase& local,
                     people::PeopleStore& store) {
  std::string error;
  if (source.Central()) {
    if (store.OpenCentral(source.central, true, error)) return true;
    fprintf(stderr, "%s: %s\n", command, error.c_str());
    return false;
  }
  // Tested before opening, so that a mistyped path gets a message of its own.
  if (access(source.dbPath.c_str(), F_OK) != 0) {
    fprintf(stderr, "%s: no database at %s (the collector makes it on its first run)\n", command,
            source.dbPath.c_str());
    return false;
  }
  if (!local.Open(source.dbPath, false, kBusyTimeoutMs, error)) {
    fprintf(stderr, "%s: %s\n", command, error.c_str());
    return false;
  }
  store.UseLocal(local.get());
  return true;
}

static bool FirstLine(std::istream& input, std::string& line) {
  std::getline(input, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // Only a read error counts as failure. Empty input gives an empty line and true, leaving the
  // length check to judge it.
  return !input.bad();
}

bool ReadNewPassword(const std::string& file, std::string& password, std::string& error) {
  password.clear();
  if (!file.empty()) {
    std::ifstream input(file, std::ios::binary);
    if (!input || !FirstLine(input, password)) {
      error = "cannot read the password file " + file + ": " + strerror(errno);
      return false;
    }
  } else if (isatty(STDIN_FILENO)) {
    error = "give the password in --password-file FILE or on standard input (its first line), never on the "
            "command line";
    return false;
  } else if (!FirstLine(std::cin, password)) {
    error = "cannot read the password from standard input";
    return false;
  }
  // Both sources meet the same limits from here on. size() counts bytes, so an "é" in UTF-8 counts
  // as two.
  const std::string where = file.empty() ? "standard input" : file;
  if (password.size() < people::kShortestPassword) {
    error = "the password on the first line of " + where + " is shorter than " +
            std::to_string(people::kShortestPassword) + " characters";
    return false;
  }
  if (password.size() > people::kLongestPassword) {
    error = "the password on the first line of " + where + " is longer than " +
            std::to_string(people::kLongestPassword) + " bytes";
    return false;
  }
  // getline copies NUL bytes like any others, so they have to be looked for explicitly.
  if (password.find('\0') != std::string::npos) {
    error = "the password in " + where + " holds a NUL byte";
    return false;
  }
  return true;
}

}  // namespace smdr::host
