#include "commands/reading_command.h"

#include <cstdio>

#include "commands/common_options.h"
#include "forward/central_connection.h"
#include "collect/options.h"

namespace smdr::host {

void AddDatabaseOption(CLI::App& command, std::string& path) {
  command.add_option("--db", path, "the database smdr-host filled")->capture_default_str();
}

void AddCentralOptions(CLI::App& command, CentralSource& source) {
  CLI::Option* pg = command.add_option(
      "--pg", source.conninfo,
      "read the central PostgreSQL store instead of --db (key=value or postgresql:// URL, without a password)");
  if (CLI::Option* db = command.get_option_no_throw("--db")) pg->excludes(db);
  command.add_option("--pg-password-file", source.passwordFile,
                     "the PostgreSQL password, on this file's first line (else libpq's PGPASSFILE)")
      ->check(ReadableFile())
      ->needs(pg);
  command.add_option("--pg-schema", source.schema, "the schema of the central tables")
      ->capture_default_str()
      ->needs(pg);
}

void CheckCentralOptions(const CentralSource& source) {
  if (source.conninfo.empty()) return;
  const std::string problem = CentralSourceProblem(source);
  if (!problem.empty()) throw CLI::ValidationError(problem);
}

SnapshotScope CallScope(const CallFilter& filter) {
  SnapshotScope scope;
  scope.site = filter.site;
  scope.sinceStart = filter.sinceStart;
  scope.untilStart = filter.untilStart;
  scope.rejected = false;
  return scope;
}

bool ReadingDatabase::Open(const char* command, const std::string& path, const CentralSource& central,
                           const SnapshotScope& scope) {
  std::string error;
  if (central.conninfo.empty()) {
    if (local_.Open(path, DefaultSiteName(), error)) return true;
    ReadFailed(command, error);
    return false;
  }
  PgConnection connection = OpenCentral(central.conninfo, central.passwordFile, error);
  if (connection == nullptr || !central_.Take(connection.get(), central.schema, scope, error)) {
    ReadFailed(command, error);
    return false;
  }
  return true;
}

bool ReadingDatabase::BeginRead(std::string& error) {
  if (sqlite3_exec(handle(), "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  error = std::string("cannot start reading the database: ") + sqlite3_errmsg(handle());
  return false;
}

int ReadFailed(const char* command, const std::string& error) {
  fprintf(stderr, "%s: %s\n", command, error.c_str());
  return kExitRunFailed;
}

}  // namespace smdr::host
