#include "commands/reading_command.h"

#include <cstdio>

#include "commands/common_options.h"
#include "options.h"

namespace smdr::host {

void AddDatabaseOption(CLI::App& command, std::string& path) {
  command.add_option("--db", path, "the database smdr-host filled")->capture_default_str();
}

bool OpenForReading(const char* command, const std::string& path, CallDatabase& db) {
  std::string error;
  if (db.Open(path, DefaultSiteName(), error)) return true;
  ReadFailed(command, error);
  return false;
}

int ReadFailed(const char* command, const std::string& error) {
  fprintf(stderr, "%s: %s\n", command, error.c_str());
  return kExitRunFailed;
}

}  // namespace smdr::host
