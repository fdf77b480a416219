// `smdr-host backup`: an online, consistent copy of a database while a
// collector writes it, checked and its calls counted; into a folder, the
// copies named by the time they were made and only the newest kept (the
// package's daily timer).
#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "commands/command.h"
#include "commands/common_options.h"
#include "session/exit_status.h"
#include "store/database_copy.h"

namespace smdr::host {

namespace {
// The defaults matter to Backup: keep stays 0 unless --keep is given, since the option itself
// accepts nothing below 1.
struct BackupOptions {
  std::string dbPath = "calls.db";
  std::string to;
  bool force = false;
  int keep = 0;  // 0: every copy stays
  int busyTimeoutMs = 5000;
};
}  // namespace

// stat follows symbolic links, so a link to a folder counts as one. A path that does not exist or
// cannot be examined gives false and is then taken as the name of a new file.
static bool IsFolder(const std::string& path) {
  struct stat status = {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Copies first and removes older copies only after the new one has been made and checked, so a
// failed backup never costs an existing copy.
static int Backup(const BackupOptions& options) {
  const bool folder = IsFolder(options.to);
  // Refused before anything is copied, because a single file leaves no set of copies to choose
  // from.
  if (options.keep > 0 && !folder) {
    fprintf(stderr, "smdr-host: --keep needs --to to name a folder, and %s is none\n", options.to.c_str());
    return kExitUsage;
  }
  const std::string target = folder ? CopyNameIn(options.to, options.dbPath) : options.to;
  DatabaseCopy copy;
  std::string error;
  if (!CopyDatabase(options.dbPath, target, options.force, options.busyTimeoutMs, copy, error)) {
    fprintf(stderr, "smdr-host: %s; no copy was made\n", error.c_str());
    return kExitRunFailed;
  }
  printf("copied %s to %s: %lld calls, integrity check ok\n", options.dbPath.c_str(), copy.path.c_str(),
         static_cast<long long>(copy.calls));
  // Without --keep the folder's older copies are left alone.
  if (options.keep == 0) return kExitClean;
  std::vector<std::string> removed;
  // A failure here leaves the new copy in place but still makes the run fail. The removed paths
  // are printed before the result is looked at, so deletions made ahead of the failure are
  // reported too.
  const bool kept = KeepNewestCopies(options.to, options.dbPath, options.keep, removed, error);
  for (const std::string& path : removed) printf("removed the older copy %s\n", path.c_str());
  if (kept) return kExitClean;
  fprintf(stderr, "smdr-host: %s\n", error.c_str());
  return kExitRunFailed;
}

void AddBackupCommand(CLI::App& app, CommandAction& action) {
  auto options = std::make_shared<BackupOptions>();
  CLI::App* command = app.add_subcommand(
      "backup", "copy a database while collectors write it: one committed state of it, checked, calls counted");
  command->add_option("--db", options->dbPath, "the database")->capture_default_str()->check(ReadableFile());
  command->add_option("--to", options->to,
                      "the copy: a new file, or a folder, where the copy is named DB-YYYYMMDDTHHMMSSZ.db (UTC)")
      ->required();
  command->add_flag("--force", options->force, "replace the file --to names if it exists");
  // Starts at 1, so --keep 0 is refused instead of being read as a wish to remove every copy.
  command->add_option("--keep", options->keep,
                      "with --to a folder: keep only this many of the newest copies of this database there")
      ->check(CLI::Range(1, 100000));
  command->add_option("--busy-timeout", options->busyTimeoutMs, "how long to wait for a busy database, in ms")
      ->check(CLI::Range(0, 3600000))->capture_default_str();
  command->footer("Exit status: 0 copied and checked, 1 the copy could not be made or failed its check (or exists "
                  "already without --force), 2 wrong command line.");
  command->callback([options, &action] { action = [options] { return Backup(*options); }; });
}

}  // namespace smdr::host
