/*
 * Lets a command read calls without knowing where they are stored. An empty conninfo selects the
 * local file, any other the central store; after ReadingDatabase::Open has succeeded, the command
 * works through one StoreReader with a read already begun. Option problems are thrown while
 * parsing, whereas failures to open or read are printed and end in the exit status ReadFailed
 * returns.
 */
#include "commands/reading_command.h"

#include <cstdio>

#include "commands/common_options.h"
#include "forward/central_connection.h"
#include "session/exit_status.h"

namespace smdr::host {

void AddDatabaseOption(CLI::App& command, std::string& path) {
  command.add_option("--db", path, "the database smdr-host filled")->capture_default_str();
}

void AddCentralOptions(CLI::App& command, CentralSource& source) {
  CLI::Option* pg = command.add_option(
      "--pg", source.conninfo,
      "read the central PostgreSQL store instead of --db (key=value or postgresql:// URL, without a password)");
  // A command without --db gets a null pointer here, and then there is nothing to exclude.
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

bool ReadingDatabase::Open(const char* command, const std::string& path, const CentralSource& central) {
  std::string error;
  if (central.conninfo.empty()) {
    if (!local_.Open(path, DefaultSiteName(), error)) {
      ReadFailed(command, error);
      return false;
    }
    // The reader works on local_'s handle, which is why local_ is declared before reader_ in the
    // class and so destroyed after it.
    reader_ = std::make_unique<SqliteReader>(local_.handle());
  } else {
    // Held as a CentralReader until Connect has succeeded, so a failed connection leaves reader_
    // as it was.
    auto reader = std::make_unique<CentralReader>(central);
    if (!reader->Connect(error)) {
      ReadFailed(command, error);
      return false;
    }
    reader_ = std::move(reader);
  }
  if (reader_->BeginRead(error)) return true;
  ReadFailed(command, error);
  return false;
}

int ReadFailed(const char* command, const std::string& error) {
  fprintf(stderr, "%s: %s\n", command, error.c_str());
  return kExitRunFailed;
}

}  // namespace smdr::host
