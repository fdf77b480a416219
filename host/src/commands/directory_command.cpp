// `smdr-host directory`: loads the extension directory into the database.
#include <cstdio>
#include <memory>
#include <string>

#include "accounting/directory.h"
#include "accounting/tariff_store.h"
#include "commands/command.h"
#include "commands/common_options.h"
#include "commands/writable_database.h"
#include "session/exit_status.h"

namespace smdr::host {

namespace {

struct DirectoryOptions {
  std::string dbPath = "calls.db";
  std::string loadPath;
  int busyTimeoutMs = 5000;
};

}  // namespace

// The CSV is read completely before the database is opened, so a file that cannot be loaded ends
// with kExitUsage and leaves the database untouched.
static int RunDirectory(const DirectoryOptions& options) {
  using namespace accounting;
  const DirectoryLoad load = ReadDirectoryFile(options.loadPath);
  if (!load.directory) {
    fprintf(stderr, "smdr-host directory: %s\n", load.error.c_str());
    return kExitUsage;
  }
  WritableDatabase db;
  std::string error;
  // The || stops at the first failure: ReplaceDirectory runs only on a database that opened, and
  // `error` holds the message of whichever step failed.
  if (!db.Open(options.dbPath, true, options.busyTimeoutMs, error) ||
      !ReplaceDirectory(db.get(), *load.directory, error)) {
    fprintf(stderr, "smdr-host directory: %s\n", error.c_str());
    return kExitRunFailed;
  }
  printf("%zu extensions loaded from %s\n", load.directory->entries().size(), options.loadPath.c_str());
  return kExitClean;
}

void AddDirectoryCommand(CLI::App& app, CommandAction& action) {
  // The parser's callback and the stored action share these options, which therefore outlive this
  // function.
  auto options = std::make_shared<DirectoryOptions>();
  CLI::App* command = app.add_subcommand(
      "directory", "loads the extension directory (names and departments) into the database, replacing it whole");
  // capture_default_str copies the current value into the help text, so the defaults in
  // DirectoryOptions must be in place by now.
  command->add_option("--db", options->dbPath, "the database")->capture_default_str();
  // ReadableFile only proves that the file opens; its contents are first judged by
  // ReadDirectoryFile when the action runs.
  command->add_option("--load", options->loadPath, "directory CSV: extension,name,department")
      ->required()
      ->check(ReadableFile());
  command->add_option("--busy-timeout", options->busyTimeoutMs, "how long to wait for a busy database, in ms")
      ->check(CLI::Range(0, 600000))
      ->capture_default_str();
  command->footer(
      "A dialled number that is one of the extensions is priced as an internal call, cost 0.\n"
      "Exit status: 0 loaded, 1 the database could not be written, 2 wrong command line or file.");
  command->callback([options, &action] { action = [options] { return RunDirectory(*options); }; });
}

}  // namespace smdr::host
