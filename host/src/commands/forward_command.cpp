// `smdr-host forward`: compares a database with the central PostgreSQL
// store, sends what the central store lacks, then exits (for sites that
// collected before the central store existed, for cron, and after either
// was restored). `--check` prints what differs and changes nothing;
// `--pull-missing` copies back the calls a restored database lost.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "alerts/alerts_file.h"
#include "alerts/delivery.h"
#include "collect/forward_alerts.h"
#include "commands/command.h"
#include "commands/common_options.h"
#include "commands/forward_options.h"
#include "forward/central_connection.h"
#include "forward/central_store.h"
#include "forward/forward_pass.h"
#include "forward/local_spool.h"
#include "forward/pull_missing.h"
#include "forward/reconcile_store.h"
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
  std::string alertsPath;
  int busyTimeoutMs = 5000;
  bool check = false;
  bool pullMissing = false;
};

// One forward run: its database, its central store and its alerts.
struct ForwardRun {
  const ForwardOptions& options;
  LocalSpool spool;
  CentralStore central;
  std::optional<alerts::AlertConfig> alerts;
  bool alerted = false;  // an alert was written: deliver it before the end
};
}  // namespace

static int Failure(const std::string& message) {
  fprintf(stderr, "smdr-host: %s\n", message.c_str());
  return kExitRunFailed;
}

static void Warn(const std::string& message) { fprintf(stderr, "smdr-host: warning: %s\n", message.c_str()); }

static bool Connect(ForwardRun& run, std::string& error) {
  const ForwardOptions& options = run.options;
  if (!run.central.Connect(options.conninfo, options.passwordFile, options.schema, error, !options.check)) return false;
  return true;
}

// The database's forwarding lock, waited for as long as for a busy
// database (a run just killed lets go of it in a moment). False with
// `error` set when another run keeps it.
static bool Lock(ForwardRun& run, std::string& error) {
  static constexpr int kPollMs = 100;
  for (int waited = 0;; waited += kPollMs) {
    bool taken = false;
    if (!run.central.LockStore(run.spool.identity().FirstStoreId(), taken, error)) return false;
    if (taken) return true;
    if (waited >= run.options.busyTimeoutMs) {
      error = "another smdr-host forwards " + run.options.dbPath +
              " now (a collector with --forward?): it sends what this run would";
      return false;
    }
    usleep(kPollMs * 1000);
  }
}

static RestoreHook Hook(ForwardRun& run) {
  RestoreHook alerts = RestoreAlertsHook(run.alerts ? &*run.alerts : nullptr, run.options.site, run.options.dbPath);
  if (!alerts) return {};
  return [&run, alerts](sqlite3* db, const RestoreNotice& notice, std::string& error) {
    run.alerted = true;
    return alerts(db, notice, error);
  };
}

static bool Mend(ForwardRun& run, ReconcileOutcome& outcome, std::string& error) {
  if (!ReconcileStore(run.spool, run.central, run.options.site, ReconcileMode::kMend, Hook(run), outcome, error)) {
    error = "cannot compare " + run.options.dbPath + " with the central store: " + error;
    return false;
  }
  if (outcome.restore) Warn(outcome.restore->Text(run.options.dbPath));
  if (!outcome.Agrees()) Warn(outcome.Summary());
  return true;
}

// What was raised goes out before the run ends, as a collector's delivery
// would send it.
static void Deliver(ForwardRun& run) {
  if (!run.alerted || !run.alerts) return;
  alerts::AlertDelivery delivery(*run.alerts, run.options.dbPath, run.options.site, run.options.busyTimeoutMs);
  delivery.Start();
  delivery.Stop();
}

static int Check(ForwardRun& run) {
  ReconcileOutcome outcome;
  std::string error;
  if (!ReconcileStore(run.spool, run.central, run.options.site, ReconcileMode::kCheck, {}, outcome, error)) {
    return Failure("cannot compare " + run.options.dbPath + " with the central store: " + error);
  }
  for (const std::string& line : DifferenceLines(run.spool, run.central, run.options.site, outcome)) {
    printf("%s\n", line.c_str());
  }
  if (outcome.restored) {
    printf("restored: the central store holds rows under this database's store id that it lacks or holds "
           "otherwise; the next forward begins a new epoch\n");
  }
  printf("%s: %s\n", run.options.dbPath.c_str(), outcome.Summary().c_str());
  return outcome.Agrees() ? kExitClean : kExitRunFailed;
}

static int Pull(ForwardRun& run) {
  ReconcileOutcome outcome;
  std::string error;
  if (!ReconcileStore(run.spool, run.central, run.options.site, ReconcileMode::kCheck, {}, outcome, error)) {
    return Failure("cannot compare " + run.options.dbPath + " with the central store: " + error);
  }
  if (outcome.restored) {
    // The lost calls go back under the store id they were forwarded with,
    // once the database's new calls have one of their own.
    if (!Lock(run, error) || !Mend(run, outcome, error)) return Failure(error + "; nothing was copied back");
    if (!ReconcileStore(run.spool, run.central, run.options.site, ReconcileMode::kCheck, {}, outcome, error)) {
      return Failure("cannot compare " + run.options.dbPath + " with the central store: " + error);
    }
  }
  int64_t pulled = 0;
  const bool copied = PullMissing(run.spool, run.central, outcome, pulled, error);
  Deliver(run);
  if (!copied) {
    return Failure("copying the calls back stopped after " + std::to_string(pulled) + ": " + error +
                   "; the next --pull-missing goes on");
  }
  printf("copied %lld calls back from the central store into %s\n", static_cast<long long>(pulled),
         run.options.dbPath.c_str());
  return kExitClean;
}

static int ForwardBacklog(const ForwardOptions& options) {
  std::string error;
  ForwardRun run{options, {}, {}, {}, false};
  if (!options.alertsPath.empty()) {
    alerts::AlertsLoad load = alerts::ReadAlertsFile(options.alertsPath);
    if (!load.config) {
      fprintf(stderr, "smdr-host: %s\n", load.error.c_str());
      return kExitUsage;
    }
    run.alerts = std::move(load.config);
  }
  // An older database is upgraded first, as a collector would (a check
  // changes nothing).
  if ((!options.check && !UpgradeWhenOlder(options.dbPath, options.site, options.busyTimeoutMs, error)) ||
      !run.spool.Open(options.dbPath, options.busyTimeoutMs, options.check, error)) {
    return Failure(error);
  }
  if (!options.passwordFile.empty()) {
    if (std::string warning = SecretFileWarning(options.passwordFile); !warning.empty()) Warn(warning);
  }
  if (!Connect(run, error)) return Failure(error + "; nothing was forwarded");
  if (options.check) return Check(run);
  if (options.pullMissing) return Pull(run);
  ReconcileOutcome reconciled;
  if (!Lock(run, error) || !Mend(run, reconciled, error)) {
    Deliver(run);
    return Failure(error + "; nothing was forwarded");
  }
  BatchPair batches;
  PassCounts total;
  bool refused = false;
  for (;;) {
    PassCounts counts;
    const PassOutcome outcome = ForwardPass(run.spool, run.central, options.site, batches, counts, error);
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
        Deliver(run);
        printf("forwarded %zu calls, %zu rejected lines and %zu imports from %s to schema %s\n", total.calls,
               total.rejected, total.imports, options.dbPath.c_str(), options.schema.c_str());
        return kExitClean;
      case PassOutcome::kRefused:
        // Compared once more: a database restored meanwhile begins its
        // epoch and goes on; refused again, a row differs under a key it
        // still holds.
        if (!refused) {
          refused = true;
          std::string why;
          if (Connect(run, why) && Lock(run, why) && Mend(run, reconciled, why)) continue;
        }
        [[fallthrough]];
      case PassOutcome::kCentralFailed:
      case PassOutcome::kLocalFailed:
        Deliver(run);
        return Failure("forwarding stopped after " + std::to_string(total.calls) + " calls: " + error +
                       "; the rest stays in " + options.dbPath + " for the next try");
    }
  }
}

void AddForwardCommand(CLI::App& app, CommandAction& action) {
  auto options = std::make_shared<ForwardOptions>();
  CLI::App* command = app.add_subcommand(
      "forward", "compare a database with a PostgreSQL store, send what the store lacks, then exit");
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
  command->add_option("--busy-timeout", options->busyTimeoutMs,
                      "how long to wait for a busy database, or for another smdr-host forwarding it, in ms")
      ->check(CLI::Range(0, 3600000))->capture_default_str();
  CLI::Option* check = command->add_flag(
      "--check", options->check,
      "only compare: print what the store lacks, holds otherwise or holds alone, and change nothing");
  command->add_flag("--pull-missing", options->pullMissing,
                    "copy the calls that only the store holds under this database's earlier store ids (lost with a "
                    "restore of the database) back into it")
      ->excludes(check);
  command->add_option("--alerts", options->alertsPath,
                      "raise the alerts of the rules `restored = true` of this TOML file, and deliver them")
      ->check(ReadableFile());
  command->footer("Exit status: 0 everything was forwarded (with --check: nothing differs but what is not forwarded "
                  "yet; with --pull-missing: "
                  "copied), 1 the database could not be read, PostgreSQL could not be reached or refused (with "
                  "--check: something differs), 2 wrong command line.");
  command->callback([options, &action] {
    if (options->site.empty()) options->site = DefaultSiteName();
    action = [options] { return ForwardBacklog(*options); };
  });
}

}  // namespace smdr::host
