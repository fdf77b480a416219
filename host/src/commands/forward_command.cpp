// `smdr-host forward`: sends what a database holds and has not yet
// forwarded to the central PostgreSQL store, then exits (for sites that
// collected before the central store existed, and for cron).
#include <cstdio>
#include <memory>

#include "commands/command.h"
#include "commands/common_options.h"
#include "commands/forward_options.h"
#include "forward/central_connection.h"
#include "forward/central_store.h"
#include "forward/forward_pass.h"
#include "forward/local_spool.h"
#include "session/exit_status.h"
#include "session/secret_file.h"
#include "store/database_setup.h"

namespace smdr::host {

namespace {
struct ForwardOptions {
  std::string dbPath = "calls.db";
  std::string conninfo;
  std::string passwordFile;
  std::string schema = "smdr";
  std::string site;
  int busyTimeoutMs = 5000;
};
}  // namespace

static int Failure(const std::string& message) {
  fprintf(stderr, "smdr-host: %s\n", message.c_str());
  return kExitRunFailed;
}

static int ForwardBacklog(const ForwardOptions& options) {
  std::string error;
  LocalSpool spool;
  // An older database is upgraded first, as a collector would.
  if (!UpgradeWhenOlder(options.dbPath, options.site, options.busyTimeoutMs, error) ||
      !spool.Open(options.dbPath, options.busyTimeoutMs, false, error)) {
    return Failure(error);
  }
  if (!options.passwordFile.empty()) {
    if (std::string warning = SecretFileWarning(options.passwordFile); !warning.empty()) {
      fprintf(stderr, "smdr-host: warning: %s\n", warning.c_str());
    }
  }
  CentralStore central;
  if (!central.Connect(options.conninfo, options.passwordFile, options.schema, error)) {
    return Failure(error + "; nothing was forwarded");
  }
  BatchPair batches;
  PassCounts total;
  for (;;) {
    PassCounts counts;
    const PassOutcome outcome = ForwardPass(spool, central, options.site, batches, counts, error);
    total.calls += counts.calls;
    total.rejected += counts.rejected;
    total.imports += counts.imports;
    switch (outcome) {
      case PassOutcome::kNothingToForward:
      case PassOutcome::kForwarded:
        // Once more while calls went: one that changed on its way (re-rated)
        // stayed unforwarded. A pass that carried no calls or rejected lines
        // has sent the latest state of the imports too.
        if (counts.callsRead > 0 || counts.rejected > 0) continue;
        printf("forwarded %zu calls, %zu rejected lines and %zu imports from %s to schema %s\n", total.calls,
               total.rejected, total.imports, options.dbPath.c_str(), options.schema.c_str());
        return kExitClean;
      case PassOutcome::kCentralFailed:
      case PassOutcome::kLocalFailed:
      case PassOutcome::kRefused:
        return Failure("forwarding stopped after " + std::to_string(total.calls) + " calls: " + error +
                       "; the rest stays in " + options.dbPath + " for the next try");
    }
  }
}

void AddForwardCommand(CLI::App& app, CommandAction& action) {
  auto options = std::make_shared<ForwardOptions>();
  CLI::App* command = app.add_subcommand(
      "forward", "send what a database holds and has not yet forwarded to a PostgreSQL store, then exit");
  command->add_option("--db", options->dbPath, "the local database")->capture_default_str();
  command->add_option("--to", options->conninfo,
                      "the PostgreSQL store: a libpq connection string or postgresql:// URL, without a password")
      ->required()->check(ConninfoValidator());
  command->add_option("--password-file", options->passwordFile,
                      "the PostgreSQL password; without it libpq's password file (PGPASSFILE) applies")
      ->check(ReadableFile());
  command->add_option("--schema", options->schema, "the PostgreSQL schema of the store")
      ->check(SchemaNameValidator())->capture_default_str();
  command->add_option("--site", options->site, "the site of rows stored without one, default this machine's host name");
  command->add_option("--busy-timeout", options->busyTimeoutMs, "how long to wait for a busy database, in ms")
      ->check(CLI::Range(0, 3600000))->capture_default_str();
  command->footer("Exit status: 0 everything was forwarded, 1 the database could not be read or PostgreSQL could "
                  "not be reached or refused, 2 wrong command line.");
  command->callback([options, &action] {
    if (options->site.empty()) options->site = DefaultSiteName();
    action = [options] { return ForwardBacklog(*options); };
  });
}

}  // namespace smdr::host
